import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, createPublicKey, verify } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import { controlRequest, createClient, record, startTestService, textOf } from './harness.js';

interface SignatureFile {
  readonly algorithm: string;
  readonly keyId: Buffer;
  readonly signature: Buffer;
  readonly trustedComment: string;
  readonly globalSignature: Buffer;
}

function parseSignature(text: string): SignatureFile {
  const lines = text.split('\n');
  const raw = Buffer.from(lines[1] ?? '', 'base64');
  return {
    algorithm: raw.subarray(0, 2).toString('latin1'),
    keyId: raw.subarray(2, 10),
    signature: raw.subarray(10),
    trustedComment: (lines[2] ?? '').replace(/^trusted comment: /, ''),
    globalSignature: Buffer.from(lines[3] ?? '', 'base64'),
  };
}

/** The key line of the Base64 public-key file: "Ed", the key id, the Ed25519 key. */
function publicKeyOf(base64File: string): { keyId: Buffer; key: Buffer; file: string } {
  const file = Buffer.from(base64File, 'base64').toString('utf8');
  const raw = Buffer.from(file.split('\n')[1] ?? '', 'base64');
  assert.equal(raw.length, 42);
  assert.equal(raw.subarray(0, 2).toString('latin1'), 'Ed');
  return { keyId: raw.subarray(2, 10), key: raw.subarray(10), file };
}

/** An independent check of the minisign form: prehashed signature, then the one over the trusted comment. */
function verifies(publicKeyBase64: string, data: Buffer, signatureText: string): boolean {
  const { keyId, key } = publicKeyOf(publicKeyBase64);
  const sig = parseSignature(signatureText);
  const ed = createPublicKey({
    key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), key]),
    format: 'der',
    type: 'spki',
  });
  const digest = createHash('blake2b512').update(data).digest();
  return (
    sig.algorithm === 'ED' &&
    sig.keyId.equals(keyId) &&
    verify(null, digest, ed, sig.signature) &&
    verify(null, Buffer.concat([sig.signature, Buffer.from(sig.trustedComment)]), ed, sig.globalSignature)
  );
}

/** GET of an address of the service's download area, answered as bytes. */
function download(service: RunningService, url: string) {
  return createClient(service).requestBytes('GET', new URL(url).pathname);
}

describe('update downloads', () => {
  let service: RunningService;
  let scratch: string;
  before(async () => {
    service = await startTestService();
    scratch = await mkdtemp(join(tmpdir(), 'qm-updates-'));
  });
  after(async () => {
    await service.close();
    await rm(scratch, { recursive: true, force: true });
  });

  const manifestUrl = () => `${service.origin}/downloads/linux/latest.json`;

  async function manifest() {
    const answer = await download(service, manifestUrl());
    assert.equal(answer.status, 200);
    const body = record(JSON.parse(answer.bytes.toString('utf8')));
    const entry = record(record(body['platforms'])['linux-x86_64']);
    return {
      raw: answer.bytes,
      body,
      entry,
      signature: Buffer.from(textOf(entry['signature']), 'base64').toString('utf8'),
    };
  }

  /** Runs the Debian minisign tool on a file and its signature; true when it verifies. */
  async function minisignAccepts(name: string, data: Buffer, signature: string): Promise<boolean> {
    const pub = join(scratch, 'update.pub');
    await writeFile(pub, publicKeyOf(service.updatePublicKey).file);
    await writeFile(join(scratch, name), data);
    await writeFile(join(scratch, `${name}.minisig`), signature);
    const run = spawnSync('minisign', ['-V', '-q', '-p', pub, '-m', join(scratch, name)], { encoding: 'utf8' });
    assert.equal(run.error, undefined, 'the minisign tool is installed (scripts/install-deps.sh)');
    return run.status === 0;
  }

  it('publishes only a 152-character public key and signs archive and manifest for version and platform', async () => {
    assert.equal(service.updatePublicKey.length, 152);
    const { raw, body, entry, signature } = await manifest();
    assert.equal(body['version'], '0.9.2');
    assert.equal(parseSignature(signature).trustedComment, 'quillmark-update version=0.9.2 platform=linux-x86_64');
    const archive = await download(service, textOf(entry['url']));
    assert.equal(archive.status, 200);
    assert.equal(archive.bytes.length, entry['size']);
    assert.ok(verifies(service.updatePublicKey, archive.bytes, signature));
    const flipped = Buffer.from(archive.bytes);
    flipped[flipped.length >> 1] = (flipped[flipped.length >> 1] ?? 0) ^ 0x40;
    assert.ok(!verifies(service.updatePublicKey, flipped, signature));

    assert.ok(await minisignAccepts('archive.tar.gz', archive.bytes, signature), 'minisign accepts the archive');
    assert.ok(!(await minisignAccepts('archive.tar.gz', flipped, signature)), 'minisign refuses a flipped byte');
    const manifestSignature = await download(service, `${manifestUrl()}.minisig`);
    assert.ok(await minisignAccepts('latest.json', raw, manifestSignature.bytes.toString('utf8')));
    const detached = await download(service, `${textOf(entry['url'])}.minisig`);
    assert.equal(detached.bytes.toString('utf8'), signature);
  });

  it('switches to an older version, a bad signature, a cut body, a slow body and an unreadable manifest', async () => {
    const client = createClient(service);
    const release = (body: Record<string, unknown>) => controlRequest(client, service, 'update-release', body);
    try {
      assert.equal((await release({ version: '0.9.0' })).status, 200);
      const older = await manifest();
      assert.equal(older.body['version'], '0.9.0');
      assert.match(parseSignature(older.signature).trustedComment, /version=0\.9\.0 /);

      await release({ fault: 'bad-signature' });
      const spoiled = await manifest();
      const archive = await download(service, textOf(spoiled.entry['url']));
      assert.ok(!verifies(service.updatePublicKey, archive.bytes, spoiled.signature));
      assert.ok(!(await minisignAccepts('bad.tar.gz', archive.bytes, spoiled.signature)));

      await release({ fault: 'cut-body' });
      // The announced length never arrives: the connection drops half way.
      await assert.rejects(download(service, textOf((await manifest()).entry['url'])));

      await release({ fault: 'slow-body' });
      // Slow, but whole and still verifying.
      const started = Date.now();
      const slow = await manifest();
      const slowArchive = await download(service, textOf(slow.entry['url']));
      assert.ok(Date.now() - started >= 2000);
      assert.ok(verifies(service.updatePublicKey, slowArchive.bytes, slow.signature));

      await release({ fault: 'unreadable-manifest' });
      const unreadable = await download(service, manifestUrl());
      assert.throws(() => JSON.parse(unreadable.bytes.toString('utf8')) as unknown);
      const refused = await release({ fault: 'flood' });
      assert.equal(refused.status, 400);
    } finally {
      await release({ version: '0.9.2', fault: 'none' });
    }
  });
});
