// Starts the stand-in note service: HTTPS on 127.0.0.1 with a throw-away certificate authority, the
// API under "/api", the test switches under "/__test/", and the state in memory or in a data directory.

import { randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { multipartOverheadBytes } from './api-attachments.js';
import { createBlobStore } from './blob-store.js';
import { createWebSignInStore } from './api-web-sign-in.js';
import { createControl, controlTokenMatches, runControlOperation, type ServiceControl } from './control.js';
import {
  createFailedSignIns,
  defaultLimits,
  defaultServerConfig,
  type Limits,
  type ServerConfig,
  type ServiceCore,
  type ServiceSettings,
} from './core.js';
import { createFaultSwitch, faultRefusal, type FaultSwitch, type FiredFault } from './faults.js';
import { answerDownload, downloadsPrefix } from './downloads.js';
import { createNonceStore } from './nonces.js';
import {
  createStateWriter,
  inMemoryWriter,
  loadStateFile,
  lockDataDir,
  stateFileName,
  type StateWriter,
} from './persistence.js';
import { deny, matchRoute, refusalReply, type Reply } from './routing.js';
import { routes } from './routes.js';
import { authenticate, parseCookieHeader, serializeCookie } from './sessions.js';
import { answerProviderPage, isProviderPath } from './provider-pages.js';
import { emptyState, type ServiceState } from './state.js';
import { makeThrowAwayCredentials } from './tls.js';
import { createUpdateSigner, defaultRelease, type ReleaseSettings } from './update-release.js';
import { isJsonObject } from './wire.js';

export const serviceVersion = '0.1.0';
const listenHost = '127.0.0.1';
const maxControlBodyBytes = 64 * 1024;
const attachmentDirName = 'attachments';

export interface ServiceOptions {
  /** 0 (the default) lets the system choose a free port. */
  readonly port?: number;
  /** Where the state persists across restarts; without it the state lives in memory only. */
  readonly dataDir?: string;
  /** Where to write the authority's certificate; defaults to "ca.pem" in the data directory or a temporary one. */
  readonly caPath?: string;
  readonly clock?: () => number;
  readonly serverConfig?: Partial<ServerConfig>;
  readonly limits?: Partial<Limits>;
  readonly requireEmailVerification?: boolean;
  readonly accessTokenLifetimeSeconds?: number;
  readonly refreshTokenLifetimeSeconds?: number;
  /** The desktop's sign-in callback scheme; "app.quillmark.desktop.auth" unless given. */
  readonly callbackScheme?: string;
  /** The release the download area offers; a generated 0.9.2 unless given. */
  readonly release?: Partial<ReleaseSettings>;
  /** Receives one line per answered request (method, route, status); nothing is logged without it. */
  readonly log?: (line: string) => void;
}

export interface RunningService {
  readonly origin: string;
  readonly caPath: string;
  readonly caCertificate: string;
  readonly controlToken: string;
  /** Base64 of the minisign public-key file that verifies the offered release (the update key setting's form). */
  readonly updatePublicKey: string;
  readonly control: ServiceControl;
  /** The fault switch: the next matching request answered, dropped or held (see faults.ts). */
  readonly faults: FaultSwitch;
  /** Stops accepting requests, writes the state a last time and releases the data directory. */
  close(): Promise<void>;
}

export type StartedService = { ok: true; service: RunningService } | { ok: false; reason: string };

function settingsFrom(options: ServiceOptions): ServiceSettings {
  return {
    version: serviceVersion,
    serverConfig: { ...defaultServerConfig, ...options.serverConfig },
    accessTokenLifetimeSeconds: options.accessTokenLifetimeSeconds ?? 15 * 60,
    refreshTokenLifetimeSeconds: options.refreshTokenLifetimeSeconds ?? 30 * 24 * 60 * 60,
    accountNonceLifetimeMs: 5 * 60 * 1000,
    registrationNonceLifetimeMs: 10 * 60 * 1000,
    maxFailedSignInsPerWindow: 10,
    failedSignInWindowMs: 15 * 60 * 1000,
    callbackScheme: options.callbackScheme ?? 'app.quillmark.desktop.auth',
  };
}

type BodyRead = { kind: 'ok'; bytes: Buffer } | { kind: 'too-large' };

/** Reads the whole body; past the limit the rest is drained unread so the answer still arrives. */
function readBody(request: IncomingMessage, maxBytes: number): Promise<BodyRead> {
  return new Promise((resolveBody, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size <= maxBytes) chunks.push(chunk);
    });
    request.on('end', () =>
      resolveBody(size > maxBytes ? { kind: 'too-large' } : { kind: 'ok', bytes: Buffer.concat(chunks) }),
    );
    request.on('error', reject);
  });
}

type ParsedBody = { ok: true; value: unknown } | { ok: false };

function parseJsonBody(text: string): ParsedBody {
  if (text.trim() === '') return { ok: true, value: {} };
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { ok: false };
  }
}

function sendFile(response: ServerResponse, reply: Reply & { file: NonNullable<Reply['file']> }): void {
  const { path, start, end } = reply.file;
  const length = end - start + 1;
  const stream = createReadStream(path, { start, end });
  // A file removed between the answer's head and its bytes ends the connection: a short body is never complete.
  stream.on('error', () => response.destroy());
  response.writeHead(reply.status, {
    'Content-Type': 'application/octet-stream',
    'Content-Length': length,
    'Cache-Control': 'no-store',
    ...reply.headers,
  });
  stream.pipe(response);
}

function send(response: ServerResponse, reply: Reply): void {
  if (reply.file !== undefined) {
    sendFile(response, { ...reply, file: reply.file });
    return;
  }
  const payload = JSON.stringify(reply.body);
  response.writeHead(reply.status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(payload),
    'Cache-Control': 'no-store',
    ...reply.headers,
    ...(reply.cookies.length > 0 ? { 'Set-Cookie': reply.cookies.map(serializeCookie) } : {}),
  });
  response.end(payload);
}

function decodeSegments(path: string): string[] | null {
  try {
    return path
      .split('/')
      .filter((segment) => segment !== '')
      .map((segment) => decodeURIComponent(segment));
  } catch {
    return null;
  }
}

interface Handling {
  readonly core: ServiceCore;
  readonly writer: StateWriter;
  readonly control: ServiceControl;
  readonly faults: FaultSwitch;
  readonly controlToken: string;
  readonly log: ((line: string) => void) | undefined;
}

interface Answered {
  readonly reply: Reply;
  readonly route: string;
  /** Close the connection without answering. */
  readonly drop?: boolean;
}

/** What an armed fault does to the request at its moment; null lets the request go on unchanged. */
async function meetFault(fault: FiredFault | null, moment: 'before' | 'after', route: string): Promise<Answered | null> {
  if (fault === null || fault.moment !== moment) return null;
  switch (fault.action.kind) {
    case 'answer':
      return { reply: refusalReply(faultRefusal(fault.action)), route };
    case 'drop':
      return { reply: deny(500, 'INTERNAL_ERROR', 'dropped'), route, drop: true };
    case 'hold':
      await fault.released;
      return null;
  }
}

async function answerApi(h: Handling, request: IncomingMessage, apiPath: string): Promise<Answered> {
  const method = request.method ?? 'GET';
  const segments = decodeSegments(apiPath);
  const match = segments === null ? null : matchRoute(routes, method, segments);
  const bodyKind = match?.kind === 'found' ? (match.route.body ?? 'json') : 'json';
  const limits = h.core.switches.limits;
  // An upload's limit is on the file it carries; the form's other fields fit in the overhead.
  const bodyLimit =
    bodyKind === 'multipart'
      ? {
          limit: 'maxAttachmentBytes',
          max: limits.maxAttachmentBytes,
          bytes: limits.maxAttachmentBytes + multipartOverheadBytes,
        }
      : { limit: 'maxBodyBytes', max: limits.maxBodyBytes, bytes: limits.maxBodyBytes };
  const body = await readBody(request, bodyLimit.bytes);
  if (h.core.switches.maintenance) {
    const reply = deny(503, 'MAINTENANCE_MODE', 'Quillmark is temporarily unavailable. Please try again later.');
    return { reply, route: apiPath };
  }
  if (body.kind === 'too-large') {
    const reply = deny(413, 'PAYLOAD_TOO_LARGE', 'Request body is too large', {
      limit: bodyLimit.limit,
      max: bodyLimit.max,
    });
    return { reply, route: apiPath };
  }
  if (match === null) return { reply: deny(400, 'VALIDATION_ERROR', 'Malformed path'), route: apiPath };
  if (match.kind === 'not-found') return { reply: deny(404, 'NOT_FOUND', 'Not found'), route: apiPath };
  if (match.kind === 'method-not-allowed') {
    return { reply: deny(405, 'METHOD_NOT_ALLOWED', 'Method not allowed'), route: apiPath };
  }
  const route = match.route;
  const parsed = bodyKind === 'json' ? parseJsonBody(body.bytes.toString('utf8')) : { ok: true, value: {} };
  if (!parsed.ok || !isJsonObject(parsed.value)) {
    return { reply: deny(400, 'INVALID_JSON', 'Request body must be a JSON object'), route: route.path };
  }
  const fault = h.faults.take(method, route.path);
  const before = await meetFault(fault, 'before', route.path);
  if (before !== null) return before;
  const apiRequest = {
    method,
    params: match.params,
    query: new URL(request.url ?? '/', 'https://127.0.0.1').searchParams,
    body: parsed.value,
    rawBody: body.bytes,
    headers: request.headers,
    cookies: parseCookieHeader(request.headers.cookie),
  };
  let reply: Reply;
  if (route.access === 'session') {
    const auth = authenticate(h.core, apiRequest.cookies);
    reply = auth.ok ? await route.handle(h.core, apiRequest, auth.value) : refusalReply(auth.error);
  } else {
    reply = await route.handle(h.core, apiRequest);
  }
  // A write is answered only once the state that holds it is on disk.
  if (method !== 'GET' && reply.status >= 200 && reply.status < 300) await h.writer.commit();
  return (await meetFault(fault, 'after', route.path)) ?? { reply, route: route.path };
}

async function answerControl(h: Handling, request: IncomingMessage, operation: string): Promise<Reply> {
  const body = await readBody(request, maxControlBodyBytes);
  if (!controlTokenMatches(request.headers.authorization, h.controlToken)) {
    return deny(403, 'CONTROL_FORBIDDEN', 'Control token missing or wrong');
  }
  if (request.method !== 'POST') return deny(405, 'METHOD_NOT_ALLOWED', 'Method not allowed');
  if (body.kind === 'too-large') return deny(413, 'PAYLOAD_TOO_LARGE', 'Request body is too large');
  const parsed = parseJsonBody(body.bytes.toString('utf8'));
  if (!parsed.ok) return deny(400, 'INVALID_JSON', 'Request body must be a JSON object');
  const result = await runControlOperation(h.control, operation, parsed.value);
  return result.ok ? { status: 200, body: result.value, cookies: [] } : refusalReply(result.error);
}

async function handleRequest(h: Handling, request: IncomingMessage, response: ServerResponse): Promise<void> {
  const method = request.method ?? 'GET';
  let route = '(unknown)';
  let reply: Reply;
  let drop = false;
  try {
    const path = new URL(request.url ?? '/', 'https://127.0.0.1').pathname;
    if (isProviderPath(path)) {
      route = '/provider/';
      const status = await answerProviderPage(h.core, request, response);
      h.log?.(`[test-service] ${method} ${route} ${status}`);
      return;
    }
    if (path.startsWith(downloadsPrefix)) {
      const status = answerDownload(h.core.updates, request, response);
      h.log?.(`[test-service] ${method} ${downloadsPrefix} ${status}`);
      return;
    }
    if (path.startsWith('/__test/')) {
      route = '/__test/';
      reply = await answerControl(h, request, path.slice('/__test/'.length));
    } else if (path === '/api' || path.startsWith('/api/')) {
      const answered = await answerApi(h, request, path.slice('/api'.length));
      route = answered.route;
      reply = answered.reply;
      drop = answered.drop === true;
    } else {
      request.resume();
      reply = deny(404, 'NOT_FOUND', 'Not found');
    }
  } catch (error: unknown) {
    h.log?.(
      `[test-service] internal error: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`,
    );
    reply = deny(500, 'INTERNAL_ERROR', 'A server error occurred. Please try again later.');
  }
  // The route pattern, not the path: paths can carry tokens (verify-email) that must not reach a log.
  if (drop) {
    h.log?.(`[test-service] ${method} ${route} dropped`);
    request.socket.destroy();
    return;
  }
  h.log?.(`[test-service] ${method} ${route} ${reply.status}`);
  send(response, reply);
}

function listen(server: Server, port: number): Promise<AddressInfo> {
  return new Promise((resolveListen, reject) => {
    server.once('error', reject);
    server.listen(port, listenHost, () => {
      server.off('error', reject);
      resolveListen(server.address() as AddressInfo);
    });
  });
}

function closeServer(server: Server): Promise<void> {
  return new Promise((resolveClose) => {
    server.close(() => resolveClose());
    server.closeAllConnections();
  });
}

export async function startService(options: ServiceOptions = {}): Promise<StartedService> {
  const cleanups: Array<() => Promise<void>> = [];
  const cleanUp = async () => {
    for (const step of cleanups.reverse()) await step();
  };

  let state: ServiceState = emptyState();
  let writer: StateWriter = inMemoryWriter;
  let caPath: string;
  let blobDir: string;
  if (options.dataDir !== undefined) {
    const dataDir = resolve(options.dataDir);
    await mkdir(dataDir, { recursive: true, mode: 0o700 });
    const lock = await lockDataDir(dataDir);
    if (!lock.ok) return lock;
    cleanups.push(lock.release);
    const loaded = await loadStateFile(join(dataDir, stateFileName));
    if (!loaded.ok) {
      await cleanUp();
      return loaded;
    }
    state = loaded.state;
    writer = createStateWriter(join(dataDir, stateFileName), state);
    caPath = resolve(options.caPath ?? join(dataDir, 'ca.pem'));
    blobDir = join(dataDir, attachmentDirName);
  } else {
    const scratch = await mkdtemp(join(tmpdir(), 'qm-test-service-'));
    cleanups.push(() => rm(scratch, { recursive: true, force: true }));
    caPath = resolve(options.caPath ?? join(scratch, 'ca.pem'));
    blobDir = join(scratch, attachmentDirName);
  }
  const knownBlobs = new Set([...state.nodes.values()].flatMap((node) => Object.keys(node.attachments)));
  let blobs;
  try {
    blobs = await createBlobStore(blobDir, writer, knownBlobs);
  } catch (error: unknown) {
    await cleanUp();
    return { ok: false, reason: `cannot use ${blobDir}: ${error instanceof Error ? error.message : String(error)}` };
  }

  const made = await makeThrowAwayCredentials(caPath);
  if (!made.ok) {
    await cleanUp();
    return made;
  }

  const clock = options.clock ?? Date.now;
  const settings = settingsFrom(options);
  const core: ServiceCore = {
    state,
    nonces: createNonceStore(clock),
    failedSignIns: createFailedSignIns(clock, settings.maxFailedSignInsPerWindow, settings.failedSignInWindowMs),
    verificationTokens: new Map(),
    linkProofs: new Map(),
    webSignIn: createWebSignInStore(),
    updates: {
      signer: createUpdateSigner(),
      release: { ...defaultRelease(), ...options.release },
      origin: '',
      publishedAt: new Date(clock()).toISOString(),
    },
    settings,
    switches: {
      maintenance: false,
      requireEmailVerification: options.requireEmailVerification ?? false,
      limits: { ...defaultLimits, ...options.limits },
      rateLimitedUploads: 0,
      refuseRanges: false,
    },
    clock,
    blobs,
    issueReports: [],
    downloads: [],
  };
  const faults = createFaultSwitch();
  const control = createControl(core, writer, faults);
  const handling: Handling = {
    core,
    writer,
    control,
    faults,
    controlToken: randomBytes(32).toString('hex'),
    log: options.log,
  };
  const server = createServer(
    { key: made.credentials.key, cert: made.credentials.certificate },
    (request, response) => {
      void handleRequest(handling, request, response);
    },
  );
  let address: AddressInfo;
  try {
    address = await listen(server, options.port ?? 0);
  } catch (error: unknown) {
    await cleanUp();
    return {
      ok: false,
      reason: `cannot listen on ${listenHost}: ${error instanceof Error ? error.message : String(error)}`,
    };
  }

  core.webSignIn.providerOrigin = `https://localhost:${address.port}`;
  core.updates.origin = `https://${listenHost}:${address.port}`;
  let closing: Promise<void> | null = null;
  return {
    ok: true,
    service: {
      origin: `https://${listenHost}:${address.port}`,
      caPath,
      caCertificate: made.credentials.caCertificate,
      controlToken: handling.controlToken,
      updatePublicKey: core.updates.signer.publicKeyBase64,
      control,
      faults,
      close() {
        closing ??= (async () => {
          faults.clear();
          await closeServer(server);
          await writer.commit();
          await cleanUp();
        })();
        return closing;
      },
    },
  };
}
