import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { readByteRange } from '../src/api-attachments.js';
import { parseMultipart } from '../src/multipart.js';
import type { RunningService } from '../src/service.js';
import {
  api,
  controlRequest,
  createNode,
  record,
  signedInAccount,
  signIn,
  createClient,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';
import {
  hex,
  json,
  multipartBody,
  upload,
  uploaded,
  uploadParts,
  type UploadParts,
} from './attachment-uploads.js';

function download(client: TestClient, nodeId: string, id: string, range?: string) {
  const headers: Record<string, string> = range !== undefined ? { Range: range } : {};
  return client.requestBytes('GET', api(`/nodes/${nodeId}/attachments/${id}/download`), undefined, headers);
}

async function nodeRecord(client: TestClient, nodeId: string): Promise<Record<string, unknown>> {
  const answer = await client.request('GET', api(`/nodes/${nodeId}`));
  assert.equal(answer.status, 200);
  return record(answer.body['node']);
}

// A signed-in account with one node holding one attachment of that many random sealed bytes.
async function uploadedBytes(service: RunningService, size: number) {
  const { client } = await signedInAccount(service);
  const nodeId = textOf((await createNode(client))['node_id']);
  const sealed = randomBytes(size);
  const parts = uploadParts(sealed);
  await uploaded(client, nodeId, parts);
  return { client, nodeId, sealed, id: parts.fields['attachment_id'] ?? '' };
}

describe('attachments', () => {
  let service: RunningService;
  let dataDir: string;
  before(async () => {
    dataDir = await mkdtemp(join(tmpdir(), 'qm-attachments-'));
    service = await startTestService({ dataDir });
  });
  after(async () => {
    await service.close();
    await rm(dataDir, { recursive: true, force: true });
  });

  it('keeps the sealed bytes and encrypted fields as sent, lists, renames and deletes them', async () => {
    const { client } = await signedInAccount(service);
    const nodeId = textOf((await createNode(client))['node_id']);
    const sealed = randomBytes(5000);
    const parts = uploadParts(sealed);
    const id = parts.fields['attachment_id'] ?? '';
    const attachment = await uploaded(client, nodeId, parts);
    assert.deepEqual(
      { ...attachment, created_at: undefined, updated_at: undefined },
      {
        attachment_id: id,
        node_id: nodeId,
        ...parts.fields,
        encryption_version: 1,
        chunk_size: null,
        file_path: `${nodeId}/${id}.enc`,
        created_at: undefined,
        updated_at: undefined,
      },
    );
    assert.deepEqual(await readFile(join(dataDir, 'attachments', id)), sealed);
    assert.equal((await nodeRecord(client, nodeId))['attachment_count'], 1);

    const whole = await download(client, nodeId, id);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers['content-type'], 'application/octet-stream');
    assert.deepEqual(whole.bytes, sealed);

    const renamed = { filename_encrypted: hex(30), filename_iv: hex(12) };
    const patch = await client.request('PATCH', api(`/nodes/${nodeId}/attachments/${id}`), renamed);
    assert.equal(patch.status, 200);
    const listed = await client.request('GET', api(`/nodes/${nodeId}/attachments`));
    assert.deepEqual(
      (listed.body['attachments'] as unknown[]).map((a) => [record(a)['attachment_id'], record(a)['filename_iv']]),
      [[id, renamed.filename_iv]],
    );

    assert.equal((await client.request('DELETE', api(`/nodes/${nodeId}/attachments/${id}`))).status, 200);
    assert.equal((await download(client, nodeId, id)).status, 404);
    assert.equal((await nodeRecord(client, nodeId))['attachment_count'], 0);
    assert.deepEqual(await readdir(join(dataDir, 'attachments')), []);
  });

  it('answers one byte range with 206 and Content-Range, and anything else with 416', async () => {
    const { client, nodeId, sealed, id } = await uploadedBytes(service, 100);
    const cases: Array<{ range: string; status: number; first?: number; last?: number }> = [
      { range: 'bytes=0-9', status: 206, first: 0, last: 9 },
      { range: 'bytes=90-', status: 206, first: 90, last: 99 },
      { range: 'bytes=-5', status: 206, first: 95, last: 99 },
      { range: 'bytes=50-500', status: 206, first: 50, last: 99 },
      { range: 'bytes=100-', status: 416 },
      { range: 'bytes=5-4', status: 416 },
      { range: 'bytes=0-1,5-6', status: 416 },
      { range: 'items=0-1', status: 416 },
    ];
    for (const c of cases) {
      const answer = await download(client, nodeId, id, c.range);
      assert.equal(answer.status, c.status, c.range);
      if (c.first === undefined || c.last === undefined) {
        assert.equal(answer.headers['content-range'], 'bytes */100', c.range);
        continue;
      }
      assert.equal(answer.headers['content-range'], `bytes ${c.first}-${c.last}/100`, c.range);
      assert.deepEqual(answer.bytes, sealed.subarray(c.first, c.last + 1), c.range);
    }
  });

  it('logs each download with its Range, and with ranges refused answers every one whole', async () => {
    const { client, nodeId, sealed, id } = await uploadedBytes(service, 100);
    const downloads = async (clear: boolean) => {
      const answer = await controlRequest(client, service, 'attachment-downloads', { clear });
      assert.equal(answer.status, 200);
      return answer.body['downloads'];
    };
    await downloads(true);

    assert.equal((await download(client, nodeId, id, 'bytes=10-19')).status, 206);
    assert.equal((await controlRequest(client, service, 'refuse-ranges', { on: true })).status, 200);
    for (const range of ['bytes=10-19', 'bytes=500-', undefined]) {
      const answer = await download(client, nodeId, id, range);
      assert.equal(answer.status, 200, range);
      assert.equal(answer.headers['content-range'], undefined, range);
      assert.deepEqual(answer.bytes, sealed, range);
    }
    assert.equal((await controlRequest(client, service, 'refuse-ranges', { on: false })).status, 200);
    assert.equal((await download(client, nodeId, id, 'bytes=500-')).status, 416);

    assert.deepEqual(await downloads(true), [
      { attachment_id: id, range: 'bytes=10-19', status: 206 },
      { attachment_id: id, range: 'bytes=10-19', status: 200 },
      { attachment_id: id, range: 'bytes=500-', status: 200 },
      { attachment_id: id, range: null, status: 200 },
      { attachment_id: id, range: 'bytes=500-', status: 416 },
    ]);
    assert.deepEqual(await downloads(false), []);
    assert.equal((await controlRequest(client, service, 'refuse-ranges', { on: 'yes' })).status, 400);
  });

  it('refuses malformed uploads, over-large files, a full account and a taken id, storing nothing', async () => {
    const { client } = await signedInAccount(service);
    const nodeId = textOf((await createNode(client))['node_id']);
    const taken = uploadParts(randomBytes(64));
    await uploaded(client, nodeId, taken);
    const chunkSize = 1000;
    const cases: Array<{ name: string; parts: UploadParts; status: number; code: string; field?: string }> = [
      {
        name: 'a version 2 object whose length fits no chunking',
        parts: uploadParts(randomBytes(2 * (chunkSize + 16) + 1 + 15), {
          encryption_version: '2',
          chunk_size: String(chunkSize),
        }),
        status: 400,
        code: 'VALIDATION_ERROR',
        field: 'file',
      },
      {
        name: 'version 2 without a chunk size',
        parts: uploadParts(randomBytes(64), { encryption_version: '2' }),
        status: 400,
        code: 'VALIDATION_ERROR',
        field: 'chunk_size',
      },
      {
        name: 'an unknown version',
        parts: uploadParts(randomBytes(64), { encryption_version: '3' }),
        status: 400,
        code: 'VALIDATION_ERROR',
      },
      {
        name: 'a short IV',
        parts: uploadParts(randomBytes(64), { content_iv: hex(8) }),
        status: 400,
        code: 'VALIDATION_ERROR',
        field: 'content_iv',
      },
      {
        name: 'an id that is no UUID',
        parts: uploadParts(randomBytes(64), { attachment_id: '../../state.json' }),
        status: 400,
        code: 'VALIDATION_ERROR',
        field: 'attachment_id',
      },
      {
        name: 'an object shorter than a tag',
        parts: uploadParts(randomBytes(15)),
        status: 400,
        code: 'VALIDATION_ERROR',
        field: 'file',
      },
      { name: 'a taken id', parts: uploadParts(randomBytes(64), taken.fields), status: 409, code: 'ATTACHMENT_EXISTS' },
    ];
    for (const c of cases) {
      const answer = await upload(client, nodeId, c.parts);
      assert.equal(answer.status, c.status, c.name);
      assert.equal(json(answer)['code'], c.code, c.name);
      if (c.field !== undefined) assert.equal(json(answer)['field'], c.field, c.name);
    }
    // A version 2 object of two full chunks and one short one fits.
    const fitting = uploadParts(randomBytes(2 * (chunkSize + 16) + 1 + 16), {
      encryption_version: '2',
      chunk_size: String(chunkSize),
    });
    const v2 = await uploaded(client, nodeId, fitting);
    assert.deepEqual([v2['encryption_version'], v2['chunk_size']], [2, chunkSize]);

    await controlRequest(client, service, 'limits', { max_attachment_bytes: 1000, max_attachment_storage_bytes: null });
    const tooLarge = await upload(client, nodeId, uploadParts(randomBytes(1001)));
    assert.equal(tooLarge.status, 413);
    assert.deepEqual([json(tooLarge)['limit'], json(tooLarge)['max']], ['maxAttachmentBytes', 1000]);
    const farTooLarge = await upload(client, nodeId, uploadParts(randomBytes(200_000)));
    assert.equal(farTooLarge.status, 413);

    const stored = 64 + fitting.sealed.length;
    await controlRequest(client, service, 'limits', {
      max_attachment_bytes: 256 * 1024 * 1024,
      max_attachment_storage_bytes: stored + 100,
    });
    const full = await upload(client, nodeId, uploadParts(randomBytes(101)));
    assert.equal(full.status, 403);
    assert.deepEqual(
      [json(full)['code'], json(full)['limit'], json(full)['current'], json(full)['max']],
      ['QUOTA_EXCEEDED', 'maxAttachmentStorageBytes', stored, stored + 100],
    );
    await uploaded(client, nodeId, uploadParts(randomBytes(100)));
    await controlRequest(client, service, 'limits', { max_attachment_storage_bytes: null });

    const listed = await client.request('GET', api(`/nodes/${nodeId}/attachments`));
    assert.equal((listed.body['attachments'] as unknown[]).length, 3);
    assert.equal((await readdir(join(dataDir, 'attachments'))).filter((f) => f.endsWith('.tmp')).length, 0);
  });

  it('refuses bodies that are not the form the client writes', async () => {
    const { client } = await signedInAccount(service);
    const nodeId = textOf((await createNode(client))['node_id']);
    const path = api(`/nodes/${nodeId}/attachments/upload`);
    const boundary = 'b0undary';
    const good = multipartBody(boundary, uploadParts(randomBytes(32)));
    const cases: Array<{ name: string; body: Buffer; type: string }> = [
      { name: 'JSON instead of a form', body: Buffer.from('{}'), type: 'application/json' },
      { name: 'no boundary', body: good, type: 'multipart/form-data' },
      { name: 'another boundary', body: good, type: 'multipart/form-data; boundary=other' },
      {
        name: 'cut before the closing boundary',
        body: good.subarray(0, good.length - 20),
        type: `multipart/form-data; boundary=${boundary}`,
      },
      {
        name: 'the file under another field name',
        body: multipartBody(boundary, uploadParts(randomBytes(32)), 'upload'),
        type: `multipart/form-data; boundary=${boundary}`,
      },
    ];
    for (const c of cases) {
      const headers = { 'Content-Type': c.type };
      const answer = await client.requestBytes('POST', path, c.body, headers);
      assert.equal(answer.status, 400, c.name);
    }
    const listed = await client.request('GET', api(`/nodes/${nodeId}/attachments`));
    assert.deepEqual(listed.body['attachments'], []);
  });

  it('gives access as the node does and removes attachments with their node', async () => {
    const owner = await signedInAccount(service);
    const stranger = await signedInAccount(service);
    const folder = textOf((await createNode(owner.client))['node_id']);
    const child = textOf((await createNode(owner.client, { parentNodeId: folder }))['node_id']);
    const parts = uploadParts(randomBytes(64));
    const id = parts.fields['attachment_id'] ?? '';
    await uploaded(owner.client, child, parts);

    assert.equal((await download(stranger.client, child, id)).status, 404);
    assert.equal((await stranger.client.request('GET', api(`/nodes/${child}/attachments`))).status, 404);
    assert.equal((await upload(stranger.client, child, uploadParts(randomBytes(64)))).status, 404);
    assert.equal((await stranger.client.request('DELETE', api(`/nodes/${child}/attachments/${id}`))).status, 404);
    const signedOut = createClient(service);
    assert.equal((await download(signedOut, child, id)).status, 401);

    const folderNode = await nodeRecord(owner.client, folder);
    const removed = await owner.client.request(
      'DELETE',
      api(`/nodes/${folder}?expected_version=${String(folderNode['content_version'])}`),
    );
    assert.equal(removed.status, 200);
    // The file goes once the state without it is written; that write is under way when the answer arrives.
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.ok(!(await readdir(join(dataDir, 'attachments'))).includes(id));
  });

  it('answers the next uploads 429 while the switch is on', async () => {
    const { client } = await signedInAccount(service);
    const nodeId = textOf((await createNode(client))['node_id']);
    await controlRequest(client, service, 'rate-limit-uploads', { count: 2 });
    const parts = uploadParts(randomBytes(64));
    for (let i = 0; i < 2; i += 1) {
      const refused = await upload(client, nodeId, parts);
      assert.equal(refused.status, 429);
      assert.equal(json(refused)['code'], 'RATE_LIMITED');
    }
    await uploaded(client, nodeId, parts);
  });
});

describe('attachments across a restart', () => {
  it('keeps records, files, favourites and visits, and sweeps files that no record names', async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'qm-attachments-restart-'));
    try {
      const first = await startTestService({ dataDir });
      const account = await signedInAccount(first);
      const nodeId = textOf((await createNode(account.client))['node_id']);
      const parts = uploadParts(randomBytes(300));
      const id = parts.fields['attachment_id'] ?? '';
      await uploaded(account.client, nodeId, parts);
      for (const path of ['/favorites', '/recent']) {
        assert.equal((await account.client.request('POST', api(path), { node_id: nodeId })).status, 200);
      }
      await first.close();
      const stray = randomUUID();
      await writeFile(join(dataDir, 'attachments', stray), 'left by a crash');
      await writeFile(join(dataDir, 'attachments', `.${id}.123.tmp`), 'half written');

      const second = await startTestService({ dataDir });
      try {
        const client = createClient(second);
        assert.equal((await signIn(client, account.account.username, account.account.password)).status, 200);
        const answer = await download(client, nodeId, id, 'bytes=0-');
        assert.equal(answer.status, 206);
        assert.deepEqual(answer.bytes, parts.sealed);
        assert.deepEqual(await readdir(join(dataDir, 'attachments')), [id]);
        const favorites = await client.request('GET', api('/favorites'));
        const recent = await client.request('GET', api('/recent'));
        assert.deepEqual(
          [favorites.body['favorites'], recent.body['recent_nodes']].map((list) =>
            (list as unknown[]).map((entry) => record(entry)['node_id']),
          ),
          [[nodeId], [nodeId]],
        );
      } finally {
        await second.close();
      }
    } finally {
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});

describe('byte ranges and multipart reading', () => {
  it('reads the three range forms and refuses the rest', () => {
    const cases: Array<[string | undefined, number, ReturnType<typeof readByteRange>]> = [
      [undefined, 10, { kind: 'whole' }],
      ['bytes=2-4', 10, { kind: 'part', start: 2, end: 4 }],
      ['bytes=9-', 10, { kind: 'part', start: 9, end: 9 }],
      ['bytes=-20', 10, { kind: 'part', start: 0, end: 9 }],
      ['bytes=-0', 10, { kind: 'unsatisfiable' }],
      ['bytes=10-10', 10, { kind: 'unsatisfiable' }],
      ['bytes=-', 10, { kind: 'unsatisfiable' }],
      ['bytes= 1-2', 10, { kind: 'unsatisfiable' }],
    ];
    for (const [header, size, expected] of cases) assert.deepEqual(readByteRange(header, size), expected, header);
  });

  it('keeps file bytes exactly, CR LF and boundary look-alikes included', () => {
    const tricky = Buffer.concat([Buffer.from('\r\n--b0undar'), randomBytes(40), Buffer.from('\r\n')]);
    const body = multipartBody('b0undary', { fields: { a: 'one' }, sealed: tricky });
    const form = parseMultipart(body, 'b0undary', { maxParts: 4, maxFieldBytes: 100, maxHeaderBytes: 200 });
    assert.ok(form.ok);
    assert.equal(form.value.fields.get('a'), 'one');
    assert.deepEqual(form.value.file?.data, tricky);
    const many = multipartBody('b0undary', { fields: { a: '1', b: '2', c: '3', d: '4' }, sealed: tricky });
    assert.equal(parseMultipart(many, 'b0undary', { maxParts: 4, maxFieldBytes: 100, maxHeaderBytes: 200 }).ok, false);
  });
});
