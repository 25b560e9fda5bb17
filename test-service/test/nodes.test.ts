import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  createNode,
  newNodeBody,
  record,
  signedInAccount,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';

function labelUpdate(expectedVersion: number): Record<string, unknown> {
  return {
    label_encrypted: randomBytes(20).toString('hex'),
    label_iv: randomBytes(12).toString('hex'),
    expected_version: expectedVersion,
  };
}

async function nodeOf(client: TestClient, nodeId: unknown, query = ''): Promise<Record<string, unknown>> {
  const answer = await client.request('GET', api(`/nodes/${textOf(nodeId)}${query}`));
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return record(answer.body['node']);
}

async function treeIds(client: TestClient, query = ''): Promise<string[]> {
  const answer = await client.request('GET', api(`/nodes/tree${query}`));
  assert.equal(answer.status, 200);
  return (answer.body['nodes'] as unknown[]).map((n) => textOf(record(n)['node_id']));
}

describe('nodes', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('stores ciphertext as sent and answers a stale expected version with 409, changing nothing', async () => {
    const { client } = await signedInAccount(service);
    const body = newNodeBody({ withContent: true });
    assert.equal((await client.request('POST', api('/nodes'), body)).status, 201);
    const id = body['node_id'];

    const plain = await nodeOf(client, id);
    assert.equal(plain['encrypted_content'], undefined);
    assert.equal(plain['content_version'], 1);
    const full = await nodeOf(client, id, '?include_content=true');
    assert.equal(full['encrypted_content'], body['encrypted_content']);
    assert.equal(full['encrypted_node_key'], body['encrypted_node_key']);

    const first = labelUpdate(1);
    const updated = await client.request('PATCH', api(`/nodes/${textOf(id)}`), first);
    assert.equal(updated.status, 200);
    assert.equal(updated.body['content_version'], 2);

    const stale = await client.request('PATCH', api(`/nodes/${textOf(id)}`), labelUpdate(1));
    assert.equal(stale.status, 409);
    assert.equal(stale.body['code'], 'VERSION_CONFLICT');
    assert.equal(stale.body['current_version'], 2);
    const staleDelete = await client.request('DELETE', api(`/nodes/${textOf(id)}?expected_version=1`));
    assert.equal(staleDelete.status, 409);
    assert.equal(staleDelete.body['code'], 'VERSION_CONFLICT');

    const kept = await nodeOf(client, id);
    assert.equal(kept['label_encrypted'], first['label_encrypted']);
    assert.equal(kept['content_version'], 2);
  });

  it('deletes a node with its whole subtree', async () => {
    const { client } = await signedInAccount(service);
    const folder = await createNode(client);
    const child = await createNode(client, { parentNodeId: textOf(folder['node_id']) });
    const grandchild = await createNode(client, { parentNodeId: textOf(child['node_id']) });
    const sibling = await createNode(client);

    const deleted = await client.request('DELETE', api(`/nodes/${textOf(folder['node_id'])}?expected_version=1`));
    assert.equal(deleted.status, 200);
    for (const gone of [folder, child, grandchild]) {
      assert.equal((await client.request('GET', api(`/nodes/${textOf(gone['node_id'])}`))).status, 404);
    }
    assert.deepEqual(await treeIds(client), [sibling['node_id']]);
  });

  it("treats another account's node as missing for every request", async () => {
    const owner = await signedInAccount(service);
    const stranger = await signedInAccount(service);
    const node = await createNode(owner.client);
    const id = textOf(node['node_id']);
    const cases: Array<{ name: string; method: string; path: string; body?: Record<string, unknown> }> = [
      { name: 'read', method: 'GET', path: `/nodes/${id}` },
      { name: 'keys', method: 'GET', path: `/nodes/${id}/keys` },
      { name: 'update', method: 'PATCH', path: `/nodes/${id}`, body: labelUpdate(1) },
      { name: 'move', method: 'PATCH', path: `/nodes/${id}/move`, body: { parent_node_id: null, expected_version: 1 } },
      { name: 'delete', method: 'DELETE', path: `/nodes/${id}?expected_version=1` },
      { name: 'tree root', method: 'GET', path: `/nodes/tree?root=${id}` },
    ];
    for (const c of cases) {
      const answer = await stranger.client.request(c.method, api(c.path), c.body);
      assert.equal(answer.status, 404, c.name);
    }
    const child = await stranger.client.request('POST', api('/nodes'), newNodeBody({ parentNodeId: id }));
    assert.equal(child.status, 404);
    assert.equal(child.body['code'], 'PARENT_NOT_FOUND');
    assert.equal((await nodeOf(owner.client, id))['content_version'], 1);
  });

  it('appends new nodes, moves without a new version and refuses a move under the node itself', async () => {
    const { client } = await signedInAccount(service);
    const a = await createNode(client);
    const b = await createNode(client);
    const folder = await createNode(client, { position: 7 });
    assert.deepEqual([a['position'], b['position'], folder['position']], [0, 1, 7]);
    assert.equal((await createNode(client))['position'], 8);

    const moved = await client.request('PATCH', api(`/nodes/${textOf(a['node_id'])}/move`), {
      parent_node_id: folder['node_id'],
      position: 0,
      expected_version: 1,
    });
    assert.equal(moved.status, 200);
    const movedNode = record(moved.body['node']);
    assert.equal(movedNode['parent_node_id'], folder['node_id']);
    assert.equal(movedNode['content_version'], 1);

    const intoChild = await client.request('PATCH', api(`/nodes/${textOf(folder['node_id'])}/move`), {
      parent_node_id: a['node_id'],
      expected_version: 1,
    });
    assert.equal(intoChild.status, 400);
    assert.equal(intoChild.body['code'], 'INVALID_MOVE');
    const stale = await client.request('PATCH', api(`/nodes/${textOf(b['node_id'])}/move`), {
      parent_node_id: null,
      expected_version: 3,
    });
    assert.equal(stale.body['code'], 'VERSION_CONFLICT');
  });

  it('reorders siblings, lets unlisted siblings follow and reports an unchanged order as no-op', async () => {
    const { client } = await signedInAccount(service);
    const folder = await createNode(client);
    const parent = textOf(folder['node_id']);
    const [a, b, c, d] = await Promise.all(
      [0, 1, 2, 3].map((position) => createNode(client, { parentNodeId: parent, position })),
    );
    const ids = [a, b, c, d].map((n) => textOf(n?.['node_id']));

    const reordered = await client.request('PATCH', api('/nodes/reorder'), {
      parent_node_id: parent,
      ordered_ids: [ids[2], ids[0]],
    });
    assert.equal(reordered.body['no_op'], false);
    assert.deepEqual(await treeIds(client, `?root=${parent}`), [parent, ids[2], ids[0], ids[1], ids[3]]);

    const again = await client.request('PATCH', api('/nodes/reorder'), {
      parent_node_id: parent,
      ordered_ids: [ids[2], ids[0], ids[1], ids[3]],
    });
    assert.equal(again.body['no_op'], true);
    const foreign = await client.request('PATCH', api('/nodes/reorder'), {
      parent_node_id: null,
      ordered_ids: [ids[0]],
    });
    assert.equal(foreign.status, 409);
  });

  it('places a moved node at its index among the new siblings, the later ones one place down', async () => {
    const { client } = await signedInAccount(service);
    const folder = await createNode(client);
    const parent = textOf(folder['node_id']);
    const children = [];
    for (let i = 0; i < 3; i += 1) children.push(textOf((await createNode(client, { parentNodeId: parent }))['node_id']));
    const outside = textOf((await createNode(client))['node_id']);
    const move = (id: string, position?: number) =>
      client.request('PATCH', api(`/nodes/${id}/move`), {
        parent_node_id: parent,
        ...(position !== undefined ? { position } : {}),
        expected_version: 1,
      });
    // Created last, placed before the second child: it comes right after the first, not after its equal.
    assert.equal((await move(outside, 1)).status, 200);
    assert.deepEqual(await treeIds(client, `?root=${parent}`), [parent, children[0], outside, children[1], children[2]]);
    // Within the same folder, past the end, and without a position: the end.
    assert.equal((await move(children[0]!, 9)).status, 200);
    assert.deepEqual(await treeIds(client, `?root=${parent}`), [parent, outside, children[1], children[2], children[0]]);
    assert.equal(record((await move(outside)).body['node'])['position'], 4);
    assert.deepEqual(await treeIds(client, `?root=${parent}`), [parent, children[1], children[2], children[0], outside]);
  });

  it('refuses bad requests before touching anything', async () => {
    const { client } = await signedInAccount(service);
    const existing = await createNode(client);
    const withoutIv = newNodeBody({ withContent: true });
    delete withoutIv['content_iv'];
    const cases: Array<{ name: string; method: string; path: string; body?: unknown; status: number; code: string }> = [
      {
        name: 'node id that is not a UUID v4',
        method: 'GET',
        path: '/nodes/not-a-uuid',
        status: 400,
        code: 'INVALID_NODE_ID',
      },
      {
        name: 'content without its IV',
        method: 'POST',
        path: '/nodes',
        body: withoutIv,
        status: 400,
        code: 'VALIDATION_ERROR',
      },
      {
        name: 'a wrapped key of the wrong size',
        method: 'POST',
        path: '/nodes',
        body: { ...newNodeBody(), encrypted_node_key: 'ab'.repeat(47) },
        status: 400,
        code: 'VALIDATION_ERROR',
      },
      {
        name: 'an id already in use',
        method: 'POST',
        path: '/nodes',
        body: newNodeBody({ nodeId: textOf(existing['node_id']) }),
        status: 409,
        code: 'NODE_EXISTS',
      },
      {
        name: 'a missing parent',
        method: 'POST',
        path: '/nodes',
        body: newNodeBody({ parentNodeId: randomUUID() }),
        status: 404,
        code: 'PARENT_NOT_FOUND',
      },
      {
        name: 'an update without expected version',
        method: 'PATCH',
        path: `/nodes/${textOf(existing['node_id'])}`,
        body: { label_encrypted: 'ab'.repeat(20), label_iv: 'cd'.repeat(12) },
        status: 400,
        code: 'VALIDATION_ERROR',
      },
      {
        name: 'a delete without expected version',
        method: 'DELETE',
        path: `/nodes/${textOf(existing['node_id'])}`,
        status: 400,
        code: 'VALIDATION_ERROR',
      },
      {
        name: 'a body that is not JSON',
        method: 'POST',
        path: '/nodes',
        body: '{"node_id":',
        status: 400,
        code: 'INVALID_JSON',
      },
    ];
    for (const c of cases) {
      const answer =
        typeof c.body === 'string'
          ? await client.requestRaw(c.method, api(c.path), c.body)
          : await client.request(c.method, api(c.path), c.body);
      assert.equal(answer.status, c.status, c.name);
      assert.equal(answer.body['code'], c.code, c.name);
      assert.equal(typeof answer.body['message'], 'string', c.name);
    }
    assert.equal((await treeIds(client)).length, 1);
  });
});

describe('service limits and maintenance', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('refuses writes past the switched limits with the limit the client holds back on', async () => {
    const { client } = await signedInAccount(service);
    const root = await createNode(client);
    const child = await createNode(client, { parentNodeId: textOf(root['node_id']) });
    service.control.setLimits({ maxNodesPerUser: 2 });
    const quota = await client.request('POST', api('/nodes'), newNodeBody());
    assert.equal(quota.status, 403);
    assert.equal(quota.body['code'], 'QUOTA_EXCEEDED');
    assert.equal(quota.body['limit'], 'maxNodesPerUser');
    assert.equal(quota.body['message'], 'Node limit reached (2/2)');

    service.control.setLimits({ maxNodesPerUser: null, maxTreeDepth: 2 });
    const deep = await client.request('POST', api('/nodes'), newNodeBody({ parentNodeId: textOf(child['node_id']) }));
    assert.equal(deep.status, 403);
    assert.equal(deep.body['limit'], 'maxTreeDepth');
    const deepMove = await client.request('PATCH', api(`/nodes/${textOf(root['node_id'])}/move`), {
      parent_node_id: (await createNode(client))['node_id'],
      expected_version: 1,
    });
    assert.equal(deepMove.status, 403);
    assert.equal(deepMove.body['limit'], 'maxTreeDepth');

    service.control.setLimits({ maxTreeDepth: null, maxContentBytes: 64 });
    const large = await client.request('PATCH', api(`/nodes/${textOf(root['node_id'])}`), {
      encrypted_content: 'ab'.repeat(65),
      content_iv: 'cd'.repeat(12),
      expected_version: 1,
    });
    assert.equal(large.status, 413);
    assert.equal(large.body['limit'], 'maxContentBytes');

    service.control.setLimits({ maxContentBytes: null, maxBodyBytes: 1024 });
    const body = await client.request('POST', api('/nodes'), { ...newNodeBody(), meta_encrypted: 'ab'.repeat(2048) });
    assert.equal(body.status, 413);
    service.control.setLimits({ maxBodyBytes: 32 * 1024 * 1024 });
    assert.equal((await nodeOf(client, root['node_id']))['content_version'], 1);
  });

  it('answers every API request with 503 MAINTENANCE_MODE while maintenance is on, the version probe too', async () => {
    const { client } = await signedInAccount(service);
    service.control.setMaintenance(true);
    for (const path of ['/version', '/config', '/nodes/tree', '/users/session/refresh']) {
      const method = path === '/users/session/refresh' ? 'POST' : 'GET';
      const answer = await client.request(method, api(path));
      assert.equal(answer.status, 503, path);
      assert.equal(answer.body['code'], 'MAINTENANCE_MODE', path);
    }
    service.control.setMaintenance(false);
    assert.equal((await client.request('GET', api('/version'))).status, 200);
    assert.equal((await client.request('GET', api('/nodes/tree'))).status, 200);
  });
});
