import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  createClient,
  createNode,
  record,
  signedInAccount,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';
import { json, uploaded, uploadParts } from './attachment-uploads.js';

const hex = (bytes: number) => randomBytes(bytes).toString('hex');

interface Link {
  readonly id: string;
  readonly verifier: string;
  readonly nodes: string[];
}

async function makeLink(
  owner: TestClient,
  options: { password?: boolean; permission?: string; expiresAt?: string } = {},
) {
  const root = textOf((await createNode(owner, { withContent: true }))['node_id']);
  const child = textOf((await createNode(owner, { parentNodeId: root, withContent: true }))['node_id']);
  const verifier = hex(32);
  const created = await owner.request('POST', api('/public-shares'), {
    root_node_id: root,
    permission: options.permission ?? 'view',
    expires_at: options.expiresAt ?? null,
    node_keys: [root, child].map((id) => ({
      node_id: id,
      encrypted_node_key: hex(48),
      node_key_iv: hex(12),
      wrap_salt: hex(32),
    })),
    secret_verifier: verifier,
    requires_password: options.password === true,
    ...(options.password === true ? { pwd_kdf_salt: hex(16) } : {}),
    owner_secret_encrypted: hex(48),
    owner_secret_iv: hex(12),
    owner_secret_wrap_salt: hex(32),
  });
  assert.equal(created.status, 201, JSON.stringify(created.body));
  return { id: textOf(created.body['public_share_id']), verifier, nodes: [root, child] } satisfies Link;
}

async function openLink(viewer: TestClient, link: Link): Promise<string> {
  const access = await viewer.request('POST', api(`/public-shares/${link.id}/access`), {
    secret_verifier: link.verifier,
  });
  assert.equal(access.status, 200, JSON.stringify(access.body));
  assert.equal(access.body['root_node_id'], link.nodes[0]);
  return textOf(access.body['access_proof']);
}

const withProof = (proof: string) => ({ 'x-public-share-proof': proof });

describe('public links', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('lets a stranger who proves the secret read the subtree, and nobody after a revoke', async () => {
    const owner = await signedInAccount(service);
    const link = await makeLink(owner.client);
    const stranger = createClient(service);

    const info = await stranger.request('GET', api(`/public-shares/${link.id}/info`));
    assert.equal(info.status, 200);
    assert.equal(info.body['requires_password'], false);
    assert.equal(info.body['sharer_username'], owner.account.username);
    const wrong = await stranger.request('POST', api(`/public-shares/${link.id}/access`), { secret_verifier: hex(32) });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body['code'], 'INVALID_VERIFIER');
    assert.equal((await stranger.request('GET', api(`/public-shares/${link.id}/tree`))).status, 401);

    const proof = await openLink(stranger, link);
    const tree = await stranger.request('GET', api(`/public-shares/${link.id}/tree`), undefined, withProof(proof));
    assert.equal(tree.status, 200);
    const nodes = (tree.body['nodes'] as unknown[]).map(record);
    assert.deepEqual(
      nodes.map((n) => n['node_id']),
      link.nodes,
    );
    assert.equal(nodes[0]?.['parent_node_id'], null);
    const keys = await stranger.request(
      'GET',
      api(`/public-shares/${link.id}/nodes/${link.nodes[1]}/keys`),
      undefined,
      withProof(proof),
    );
    assert.equal(keys.body['encrypted_node_key'], nodes[1]?.['encrypted_node_key']);
    const content = await stranger.request(
      'GET',
      api(`/public-shares/${link.id}/nodes/${link.nodes[1]}/content`),
      undefined,
      withProof(proof),
    );
    assert.equal(typeof content.body['encrypted_content'], 'string');
    // A view link changes nothing.
    const edit = await stranger.request(
      'PATCH',
      api(`/public-shares/${link.id}/nodes/${link.nodes[1]}`),
      { label_encrypted: hex(20), label_iv: hex(12), expected_version: '1' },
      withProof(proof),
    );
    assert.equal(edit.status, 403);

    // A proof opens only its own link.
    const other = await makeLink(owner.client);
    const foreign = await stranger.request('GET', api(`/public-shares/${other.id}/tree`), undefined, withProof(proof));
    assert.equal(foreign.status, 401);

    const listed = ((await owner.client.request('GET', api('/public-shares'))).body['public_shares'] as unknown[]).map(
      record,
    );
    const mine = listed.find((l) => l['public_share_id'] === link.id);
    assert.equal(mine?.['access_count'], 1);
    assert.equal(typeof mine?.['owner_secret_encrypted'], 'string');

    assert.equal((await owner.client.request('DELETE', api(`/public-shares/${link.id}`))).status, 200);
    assert.equal((await stranger.request('GET', api(`/public-shares/${link.id}/info`))).status, 404);
    assert.equal(
      (await stranger.request('GET', api(`/public-shares/${link.id}/tree`), undefined, withProof(proof))).status,
      404,
    );
    assert.equal(
      (await stranger.request('POST', api(`/public-shares/${link.id}/access`), { secret_verifier: link.verifier }))
        .status,
      404,
    );
  });

  it('tells a viewer about the password and refuses an expired link', async () => {
    const owner = await signedInAccount(service);
    const guarded = await makeLink(owner.client, { password: true });
    const stranger = createClient(service);
    const info = await stranger.request('GET', api(`/public-shares/${guarded.id}/info`));
    assert.equal(info.body['requires_password'], true);
    assert.equal(textOf(info.body['pwd_kdf_salt']).length, 32);

    const expired = await makeLink(owner.client, { expiresAt: new Date(Date.now() - 1000).toISOString() });
    const answer = await stranger.request('GET', api(`/public-shares/${expired.id}/info`));
    assert.equal(answer.status, 410);

    const missingSalt = await owner.client.request('POST', api('/public-shares'), {
      root_node_id: guarded.nodes[0],
      permission: 'view',
      node_keys: [],
      secret_verifier: hex(32),
      requires_password: true,
      owner_secret_encrypted: hex(48),
      owner_secret_iv: hex(12),
      owner_secret_wrap_salt: hex(32),
    });
    assert.equal(missingSalt.status, 400);
  });

  it('writes through an edit link against the expected version given as text', async () => {
    const owner = await signedInAccount(service);
    const link = await makeLink(owner.client, { permission: 'edit' });
    const viewer = createClient(service);
    const proof = await openLink(viewer, link);
    const path = api(`/public-shares/${link.id}/nodes/${link.nodes[1]}`);
    const change = { encrypted_content: hex(30), content_iv: hex(12), content_size_uncompressed_bytes: '3000' };
    const written = await viewer.request('PATCH', path, { ...change, expected_version: '1' }, withProof(proof));
    assert.equal(written.status, 200, JSON.stringify(written.body));
    assert.equal(written.body['content_version'], 2);
    const stale = await viewer.request('PATCH', path, { ...change, expected_version: '1' }, withProof(proof));
    assert.equal(stale.status, 409);
    const node = await owner.client.request('GET', api(`/nodes/${link.nodes[1]}?include_content=true`));
    assert.equal(record(node.body['node'])['encrypted_content'], change.encrypted_content);
  });

  it("lets a link's viewer list and download the attachments of its nodes, whole or by one range, and nothing more", async () => {
    const owner = await signedInAccount(service);
    const link = await makeLink(owner.client);
    const [, child = ''] = link.nodes;
    const sealed = randomBytes(300);
    const attachment = await uploaded(owner.client, child, uploadParts(sealed));
    const id = textOf(attachment['attachment_id']);
    const outside = textOf((await createNode(owner.client))['node_id']);
    const hidden = textOf((await uploaded(owner.client, outside, uploadParts(randomBytes(40))))['attachment_id']);

    const viewer = createClient(service);
    const list = api(`/public-shares/${link.id}/nodes/${child}/attachments`);
    const download = (nodeId: string, attachmentId: string) =>
      api(`/public-shares/${link.id}/nodes/${nodeId}/attachments/${attachmentId}/download`);
    assert.equal((await viewer.request('GET', list)).status, 401);
    assert.equal((await viewer.requestBytes('GET', download(child, id))).status, 401);

    const proof = await openLink(viewer, link);
    const listed = await viewer.request('GET', list, undefined, withProof(proof));
    assert.equal(listed.status, 200);
    assert.deepEqual((listed.body['attachments'] as unknown[]).map(record), [attachment]);
    const whole = await viewer.requestBytes('GET', download(child, id), undefined, withProof(proof));
    assert.equal(whole.status, 200);
    assert.ok(whole.bytes.equals(sealed));
    const part = await viewer.requestBytes('GET', download(child, id), undefined, {
      ...withProof(proof),
      Range: 'bytes=100-199',
    });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], 'bytes 100-199/300');
    assert.ok(part.bytes.equals(sealed.subarray(100, 200)));
    const cases: Array<[string, string, Record<string, string>, number, string]> = [
      ['two ranges', download(child, id), { Range: 'bytes=0-1,5-6' }, 416, 'RANGE_NOT_SATISFIABLE'],
      ['a node outside the link', download(outside, hidden), {}, 404, 'NODE_NOT_FOUND'],
      ["another node's attachment", download(child, hidden), {}, 404, 'ATTACHMENT_NOT_FOUND'],
      ['an attachment id that is no UUID', download(child, 'x'), {}, 400, 'INVALID_ATTACHMENT_ID'],
    ];
    for (const [what, path, headers, status, code] of cases) {
      const refused = await viewer.requestBytes('GET', path, undefined, { ...withProof(proof), ...headers });
      assert.equal(refused.status, status, what);
      assert.equal(json(refused)['code'], code, what);
    }
    // Reading only: a link adds and removes nothing.
    const del = await viewer.request(
      'DELETE',
      api(`/public-shares/${link.id}/nodes/${child}/attachments/${id}`),
      undefined,
      withProof(proof),
    );
    assert.equal(del.status, 404);

    assert.equal((await owner.client.request('DELETE', api(`/public-shares/${link.id}`))).status, 200);
    assert.equal((await viewer.requestBytes('GET', download(child, id), undefined, withProof(proof))).status, 404);
  });
});
