// A throw-away certificate authority and one server certificate for 127.0.0.1 and localhost, made with
// the openssl command at every start. The authority's private key is deleted as soon as the server
// certificate is signed, so trusting the authority can never admit any other certificate.

import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { writeFileAtomic } from './persistence.js';

const run = promisify(execFile);
const validityDays = '30';
const newKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

export interface ServerCredentials {
  readonly key: string;
  readonly certificate: string;
  readonly caCertificate: string;
}

export type MadeCredentials = { ok: true; credentials: ServerCredentials } | { ok: false; reason: string };

async function openssl(args: readonly string[], cwd: string): Promise<void> {
  await run('openssl', args, { cwd });
}

/** Makes the authority and the server certificate, and writes the authority's certificate to `caPath`. */
export async function makeThrowAwayCredentials(caPath: string): Promise<MadeCredentials> {
  const work = await mkdtemp(join(tmpdir(), 'qm-test-service-tls-'));
  try {
    const subject = `/CN=Quillmark test-service CA ${randomBytes(4).toString('hex')}`;
    await openssl(
      ['req', '-x509', ...newKey, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', validityDays, '-subj', subject]
        .concat(['-addext', 'basicConstraints=critical,CA:TRUE,pathlen:0'])
        .concat(['-addext', 'keyUsage=critical,keyCertSign,cRLSign']),
      work,
    );
    await openssl(['req', '-new', ...newKey, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], work);
    await writeFile(
      join(work, 'server.ext'),
      [
        'subjectAltName=DNS:localhost,IP:127.0.0.1',
        'basicConstraints=critical,CA:FALSE',
        'keyUsage=critical,digitalSignature',
        'extendedKeyUsage=serverAuth',
        '',
      ].join('\n'),
    );
    const serial = `0x${randomBytes(16).toString('hex')}`;
    await openssl(
      ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', serial]
        .concat(['-days', validityDays, '-extfile', 'server.ext', '-out', 'server.pem']),
      work,
    );
    const credentials: ServerCredentials = {
      key: await readFile(join(work, 'server.key'), 'utf8'),
      certificate: await readFile(join(work, 'server.pem'), 'utf8'),
      caCertificate: await readFile(join(work, 'ca.pem'), 'utf8'),
    };
    // Only a certificate: readable by whoever must trust it.
    await writeFileAtomic(caPath, credentials.caCertificate, 0o644);
    return { ok: true, credentials };
  } catch (error: unknown) {
    return {
      ok: false,
      reason: `could not make the TLS certificates: ${error instanceof Error ? error.message : String(error)}`,
    };
  } finally {
    // The authority's key, the server key and the request never outlive this function on disk.
    await rm(work, { recursive: true, force: true });
  }
}
