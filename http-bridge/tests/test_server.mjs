// Loopback servers for the HTTP bridge's tests: HTTPS with a throw-away certificate authority made by the
// openssl command, plain HTTP, and a TCP port that accepts and never answers. Prints one JSON line with the
// ports and the authority's file, then serves until its standard input closes.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const work = mkdtempSync(join(tmpdir(), 'qm-http-bridge-test-'));
const openssl = (...args) => execFileSync('openssl', args, { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
const newKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
openssl('req', '-x509', ...newKey, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=qm http-bridge test CA',
  '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
openssl('req', '-new', ...newKey, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost');
writeFileSync(join(work, 'server.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
  '-out', 'server.pem', '-extfile', 'server.ext');

const hits = new Map();
let closedEarly = 0;
const connects = []; // CONNECT requests the plain server saw, as a proxy would

function pattern(offset, length) {
  const out = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) out[i] = (offset + i) % 251;
  return out;
}

function handle(request, response) {
  const url = new URL(request.url, 'http://placeholder');
  const q = url.searchParams;
  hits.set(url.pathname, (hits.get(url.pathname) ?? 0) + 1);
  const body = [];
  request.on('data', (part) => body.push(part));
  request.on('end', () => {
    const received = Buffer.concat(body);
    switch (url.pathname) {
      case '/echo': {
        const answer = JSON.stringify({
          method: request.method,
          path: request.url,
          headers: request.rawHeaders,
          body: received.toString('base64'),
        });
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(answer);
        return;
      }
      case '/status':
        response.writeHead(Number(q.get('code') ?? 200));
        response.end();
        return;
      case '/redirect': {
        const headers = [['location', q.get('to')]];
        for (const cookie of q.getAll('cookie')) headers.push(['set-cookie', cookie]);
        response.writeHead(Number(q.get('status') ?? 302), headers.flat());
        response.end('moved');
        return;
      }
      case '/html':
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(q.get('body') ?? '');
        return;
      case '/loop':
        response.writeHead(302, { location: '/loop' });
        response.end();
        return;
      case '/set-cookie':
        response.writeHead(200, q.getAll('c').flatMap((cookie) => ['set-cookie', cookie]));
        response.end('ok');
        return;
      case '/headers':
        // A repeated name around another one, and a value in Latin-1 when asked.
        response.writeHead(200, ['x-a', '1', 'x-b', '2', 'x-a', '3', ...(q.has('latin1') ? ['x-c', 'caf\u00e9'] : [])]);
        response.end();
        return;
      case '/stream': {
        const chunks = Number(q.get('chunks'));
        const size = Number(q.get('size'));
        const delay = Number(q.get('delay') ?? 0);
        response.writeHead(200, { 'content-type': 'application/octet-stream' });
        let sent = 0;
        const next = () => {
          if (sent === chunks) return response.end();
          response.write(Buffer.alloc(size, sent % 256));
          sent += 1;
          setTimeout(next, delay);
        };
        next();
        return;
      }
      case '/bytes': {
        const total = Number(q.get('n'));
        response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(total) });
        const piece = 1 << 20;
        let offset = 0;
        const pump = () => {
          while (offset < total) {
            const length = Math.min(piece, total - offset);
            const more = response.write(pattern(offset, length));
            offset += length;
            if (!more) return response.once('drain', pump);
          }
          response.end();
        };
        pump();
        return;
      }
      case '/slow-head':
        setTimeout(() => {
          response.writeHead(200);
          response.end('late');
        }, Number(q.get('ms') ?? 5000));
        return;
      case '/hang-body':
        response.writeHead(200, { 'content-type': 'application/octet-stream' });
        response.write('first');
        response.on('close', () => {
          if (!response.writableFinished) closedEarly += 1;
        });
        return;
      case '/file': {
        // A file a test wrote under its own temporary directory: whole, without a length (?chunked), with its
        // whole length announced and half sent (?cut), or after a delay (?delay=ms).
        const path = q.get('path') ?? '';
        if (!path.startsWith(join(tmpdir(), 'qm-test-')) || path.includes('..') || !existsSync(path)) {
          response.writeHead(404);
          response.end('not found');
          return;
        }
        const data = readFileSync(path);
        setTimeout(() => {
          if (q.has('cut')) {
            response.writeHead(200, { 'content-length': String(data.length) });
            response.write(data.subarray(0, Math.floor(data.length / 2)), () => response.socket?.destroy());
            return;
          }
          response.writeHead(200, q.has('chunked') ? {} : { 'content-length': String(data.length) });
          response.end(data);
        }, Number(q.get('delay') ?? 0));
        return;
      }
      case '/stats':
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify({ hits: Object.fromEntries(hits), closedEarly, connects }));
        return;
      default:
        response.writeHead(404);
        response.end('not found');
    }
  });
}

const secure = https.createServer({
  key: readFileSync(join(work, 'server.key')),
  cert: readFileSync(join(work, 'server.pem')),
}, handle);
const plain = http.createServer(handle);
// As a proxy the plain server records each tunnel it is asked for, then refuses it.
plain.on('connect', (request, socket) => {
  connects.push({ target: request.url, auth: request.headers['proxy-authorization'] ?? null });
  socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
});
const sockets = new Set();
const silent = net.createServer((socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('error', () => {});
});

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const [httpsPort, httpPort, silentPort] = await Promise.all([listen(secure), listen(plain), listen(silent)]);
// Keep only the authority's certificate; its key is not needed once the server certificate is signed.
rmSync(join(work, 'ca.key'));
process.stdout.write(JSON.stringify({ https: httpsPort, http: httpPort, silent: silentPort, ca: join(work, 'ca.pem') }) + '\n');

const stop = () => {
  rmSync(work, { recursive: true, force: true });
  process.exit(0);
};
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
