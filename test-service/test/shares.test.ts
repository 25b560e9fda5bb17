import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  createClient,
  createNode,
  newNodeBody,
  record,
  signedInAccount,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';

const hex = (bytes: number) => randomBytes(bytes).toString('hex');

function keyCopy(nodeId: string, recipientUserId: string, shareId: string): Record<string, unknown> {
  return {
    node_id: nodeId,
    recipient_user_id: recipientUserId,
    encrypted_node_key: hex(48),
    node_key_iv: hex(12),
    wrap_salt: hex(32),
    share_id: shareId,
  };
}

/** A folder with four nodes below it (two levels), all owned by the client's account. */
async function fiveNodeFolder(client: TestClient): Promise<string[]> {
  const folder = textOf((await createNode(client))['node_id']);
  const a = textOf((await createNode(client, { parentNodeId: folder }))['node_id']);
  const b = textOf((await createNode(client, { parentNodeId: folder }))['node_id']);
  const a1 = textOf((await createNode(client, { parentNodeId: a, withContent: true }))['node_id']);
  const a2 = textOf((await createNode(client, { parentNodeId: a }))['node_id']);
  return [folder, a, a1, a2, b];
}

async function ok(client: TestClient, method: string, path: string, body?: unknown) {
  const answer = await client.request(method, api(path), body);
  assert.ok(
    answer.status >= 200 && answer.status < 300,
    `${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`,
  );
  return answer.body;
}

async function feedAfter(client: TestClient, since: number) {
  const body = await ok(client, 'GET', `/nodes/changes?since=${since}`);
  return (body['changes'] as unknown[]).map((entry) => {
    const change = record(entry);
    return { type: textOf(change['type']), nodeId: textOf(change['node_id']), node: change['encrypted_node'] };
  });
}

async function latestSeq(client: TestClient): Promise<number> {
  return (await ok(client, 'GET', '/nodes/changes?since=0&limit=1'))['latest_change_seq'] as number;
}

/** Offers the folder to `username` and posts one key copy per node. */
async function offer(owner: TestClient, nodes: string[], username: string, recipientId: string, permission: string) {
  const created = await ok(owner, 'POST', '/shares', {
    root_node_id: nodes[0],
    recipient_username: username,
    permission,
  });
  const shareId = textOf(created['share_id']);
  assert.equal(created['recipient_user_id'], recipientId);
  const batch = await ok(owner, 'POST', '/nodes/share/batch', {
    node_keys: nodes.map((nodeId) => keyCopy(nodeId, recipientId, shareId)),
  });
  assert.equal(batch['count'], nodes.length);
  return shareId;
}

describe('shares', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('offers a folder, lets the recipient accept it into tree and feed, and takes it back on revoke', async () => {
    const owner = await signedInAccount(service);
    const member = await signedInAccount(service);
    const nodes = await fiveNodeFolder(owner.client);
    const shareId = await offer(owner.client, nodes, member.account.username, member.userId, 'edit');

    // Pending: offered with the root's ciphertext and key, but nothing of it is readable yet.
    const pending = (await ok(member.client, 'GET', '/shares/pending'))['shares'] as unknown[];
    assert.equal(pending.length, 1);
    const offered = record(pending[0]);
    assert.equal(offered['share_id'], shareId);
    assert.equal(offered['status'], 'pending');
    assert.equal(textOf(offered['encrypted_node_key']).length, 96);
    assert.equal(offered['sharer_username'], owner.account.username);
    assert.equal((await member.client.request('GET', api(`/nodes/${nodes[1]}`))).status, 404);
    const before = await latestSeq(member.client);

    await ok(member.client, 'POST', `/shares/${shareId}/accept`, {});
    const tree = ((await ok(member.client, 'GET', '/nodes/tree'))['nodes'] as unknown[]).map(record);
    assert.deepEqual(
      tree.map((n) => n['node_id']),
      nodes,
    );
    assert.equal(tree[0]?.['parent_node_id'], null, 'the shared root sits at the member top level');
    assert.equal(tree[1]?.['parent_node_id'], nodes[0]);
    for (const node of tree) {
      assert.equal(node['share_id'], shareId);
      assert.equal(node['share_permission'], 'edit');
      assert.equal(node['owner_user_id'], owner.userId);
    }
    const accepted = await feedAfter(member.client, before);
    assert.deepEqual(
      accepted.map((c) => [c.type, c.nodeId]),
      nodes.map((id) => ['upsert', id]),
    );

    // An edit member changes content; the owner sees it in the feed.
    const ownerSeq = await latestSeq(owner.client);
    const edit = await member.client.request('PATCH', api(`/nodes/${nodes[2]}`), {
      encrypted_content: hex(40),
      content_iv: hex(12),
      expected_version: 1,
    });
    assert.equal(edit.status, 200, JSON.stringify(edit.body));
    assert.deepEqual(
      (await feedAfter(owner.client, ownerSeq)).map((c) => c.nodeId),
      [nodes[2]],
    );
    // Only the owner deletes, moves and places nodes.
    assert.equal((await member.client.request('DELETE', api(`/nodes/${nodes[4]}?expected_version=1`))).status, 403);
    const child = await member.client.request('POST', api('/nodes'), newNodeBody({ parentNodeId: textOf(nodes[0]) }));
    assert.equal(child.status, 403);

    const revokeSeq = await latestSeq(member.client);
    await ok(owner.client, 'PATCH', `/shares/${shareId}`, { revoked_at: new Date().toISOString() });
    const lost = await feedAfter(member.client, revokeSeq);
    assert.deepEqual(new Set(lost.map((c) => c.nodeId)), new Set(nodes));
    assert.ok(lost.every((c) => c.type === 'access_lost' && c.node === undefined));
    assert.equal(((await ok(member.client, 'GET', '/nodes/tree'))['nodes'] as unknown[]).length, 0);
    assert.equal((await member.client.request('GET', api(`/nodes/${nodes[0]}/keys`))).status, 404);
    const listed = record(((await ok(owner.client, 'GET', `/nodes/${nodes[0]}/shares`))['shares'] as unknown[])[0]);
    assert.equal(listed['status'], 'revoked');
    assert.equal(listed['recipient_has_access'], false);
  });

  it('refuses every write of a view member and lets the member leave', async () => {
    const owner = await signedInAccount(service);
    const member = await signedInAccount(service);
    const nodes = await fiveNodeFolder(owner.client);
    const shareId = await offer(owner.client, nodes, member.account.username, member.userId, 'view');
    await ok(member.client, 'POST', `/shares/${shareId}/accept`, {});
    const node = record((await ok(member.client, 'GET', `/nodes/${nodes[2]}?include_content=true`))['node']);
    assert.equal(node['permission'], 'view');
    assert.equal(typeof node['encrypted_content'], 'string');

    const writes: Array<[string, string, unknown]> = [
      ['PATCH', `/nodes/${nodes[2]}`, { label_encrypted: hex(20), label_iv: hex(12), expected_version: 1 }],
      ['PATCH', `/nodes/${nodes[2]}/move`, { parent_node_id: null, expected_version: 1 }],
      ['DELETE', `/nodes/${nodes[2]}?expected_version=1`, undefined],
      ['PATCH', `/shares/${shareId}`, { permission: 'edit' }],
    ];
    for (const [method, path, body] of writes) {
      assert.equal((await member.client.request(method, api(path), body)).status, 403, `${method} ${path}`);
    }

    const seq = await latestSeq(member.client);
    await ok(member.client, 'POST', `/shares/${shareId}/leave`, {});
    assert.ok((await feedAfter(member.client, seq)).every((c) => c.type === 'access_lost'));
    assert.equal((await member.client.request('POST', api(`/shares/${shareId}/leave`), {})).status, 409);
  });

  it('lists every member in the shared ancestor and hands a new node to members who accepted', async () => {
    const owner = await signedInAccount(service);
    const member = await signedInAccount(service);
    const other = await signedInAccount(service);
    const nodes = await fiveNodeFolder(owner.client);
    const shareId = await offer(owner.client, nodes, member.account.username, member.userId, 'edit');
    await offer(owner.client, nodes, other.account.username, other.userId, 'view');
    await ok(member.client, 'POST', `/shares/${shareId}/accept`, {});

    const ancestor = record((await ok(owner.client, 'GET', `/nodes/${nodes[3]}/shared-ancestor`))['shared_ancestor']);
    assert.equal(ancestor['ancestor_node_id'], nodes[0]);
    const members = (ancestor['recipients'] as unknown[]).map((r) => record(r)['recipient_user_id']);
    assert.deepEqual(new Set(members), new Set([owner.userId, member.userId, other.userId]));
    const seen = record((await ok(member.client, 'GET', `/nodes/${nodes[3]}/shared-ancestor`))['shared_ancestor']);
    assert.equal((seen['recipients'] as unknown[]).length, 3);

    const seq = await latestSeq(member.client);
    const added = textOf((await createNode(owner.client, { parentNodeId: textOf(nodes[1]) }))['node_id']);
    assert.deepEqual(await feedAfter(member.client, seq), [], 'no copy yet, nothing to read');
    await ok(owner.client, 'POST', '/nodes/share/batch', {
      node_keys: [keyCopy(added, member.userId, shareId), keyCopy(added, other.userId, shareId)],
    });
    assert.deepEqual(
      (await feedAfter(member.client, seq)).map((c) => [c.type, c.nodeId]),
      [['upsert', added]],
    );
    const pendingRoot = record(((await ok(other.client, 'GET', '/shares/pending'))['shares'] as unknown[])[0]);
    assert.equal(pendingRoot['root_node_id'], nodes[0]);
  });

  it('refuses bad offers and batches before anything changes', async () => {
    const owner = await signedInAccount(service);
    const member = await signedInAccount(service);
    const nodes = await fiveNodeFolder(owner.client);
    const cases: Array<[string, Record<string, unknown>, number, string]> = [
      [
        'self',
        { root_node_id: nodes[0], recipient_username: owner.account.username, permission: 'view' },
        400,
        'CANNOT_SHARE_WITH_SELF',
      ],
      [
        'nobody',
        { root_node_id: nodes[0], recipient_username: 'nobody-here', permission: 'view' },
        404,
        'USER_NOT_FOUND',
      ],
      [
        'permission',
        { root_node_id: nodes[0], recipient_username: member.account.username, permission: 'admin' },
        400,
        'VALIDATION_ERROR',
      ],
    ];
    for (const [name, body, status, code] of cases) {
      const answer = await owner.client.request('POST', api('/shares'), body);
      assert.equal(answer.status, status, name);
      assert.equal(answer.body['code'], code, name);
    }
    const stranger = await member.client.request('POST', api('/shares'), {
      root_node_id: nodes[0],
      recipient_username: owner.account.username,
      permission: 'view',
    });
    assert.equal(stranger.status, 404, "someone else's node is not found");

    const shareId = await offer(owner.client, nodes.slice(0, 1), member.account.username, member.userId, 'view');
    const again = await owner.client.request('POST', api('/shares'), {
      root_node_id: nodes[0],
      recipient_username: member.account.username,
      permission: 'edit',
    });
    assert.equal(again.body['code'], 'SHARE_EXISTS');
    // One entry outside the shared subtree refuses the whole batch.
    const outside = textOf((await createNode(owner.client))['node_id']);
    const mixed = await owner.client.request('POST', api('/nodes/share/batch'), {
      node_keys: [keyCopy(nodes[1] ?? '', member.userId, shareId), keyCopy(outside, member.userId, shareId)],
    });
    assert.equal(mixed.status, 404);
    await ok(member.client, 'POST', `/shares/${shareId}/accept`, {});
    const tree = (await ok(member.client, 'GET', '/nodes/tree'))['nodes'] as unknown[];
    assert.deepEqual(
      tree.map((n) => record(n)['node_id']),
      [nodes[0]],
      'only the root had a key copy',
    );
  });

  it('keeps shares across a restart of a persistent service', async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'qm-shares-'));
    try {
      let running = await startTestService({ dataDir });
      const owner = await signedInAccount(running);
      const member = await signedInAccount(running);
      const nodes = await fiveNodeFolder(owner.client);
      const shareId = await offer(owner.client, nodes, member.account.username, member.userId, 'view');
      await running.close();
      running = await startTestService({ dataDir });
      const client = createClient(running);
      client.cookies.clear();
      for (const [name, cookie] of member.client.cookies) client.cookies.set(name, cookie);
      const pending = (await ok(client, 'GET', '/shares/pending'))['shares'] as unknown[];
      assert.equal(record(pending[0])['share_id'], shareId);
      await running.close();
    } finally {
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
