import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  controlRequest,
  createNode,
  record,
  signedInAccount,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';

async function listed(client: TestClient, path: string, key: string): Promise<Array<Record<string, unknown>>> {
  const answer = await client.request('GET', api(path));
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return (answer.body[key] as unknown[]).map(record);
}

const ids = (entries: Array<Record<string, unknown>>) => entries.map((entry) => entry['node_id']);

describe('favourites, recent visits and issue reports', () => {
  let service: RunningService;
  let now = Date.parse('2026-03-01T10:00:00.000Z');
  before(async () => {
    service = await startTestService({ clock: () => now });
  });
  after(() => service.close());

  it('lists favourites as added, adding twice is no error, removing forgets them', async () => {
    const { client } = await signedInAccount(service);
    const [a, b] = [textOf((await createNode(client))['node_id']), textOf((await createNode(client))['node_id'])];
    assert.equal((await client.request('POST', api('/favorites'), { node_id: b })).status, 200);
    now += 1000;
    assert.equal((await client.request('POST', api('/favorites'), { node_id: a })).status, 200);
    now += 1000;
    const again = await client.request('POST', api('/favorites'), { node_id: b.toUpperCase() });
    assert.equal(again.status, 200);
    assert.equal(record(again.body['favorite'])['favorited_at'], '2026-03-01T10:00:00.000Z');

    const favorites = await listed(client, '/favorites', 'favorites');
    assert.deepEqual(ids(favorites), [b, a]);
    // Each entry is the node record the owner reads, so the client can decrypt its label.
    assert.ok(typeof favorites[0]?.['encrypted_node_key'] === 'string');
    assert.equal(favorites[0]?.['favorited_at'], '2026-03-01T10:00:00.000Z');

    assert.deepEqual((await client.request('DELETE', api(`/favorites/${b}`))).body['removed'], true);
    assert.deepEqual((await client.request('DELETE', api(`/favorites/${b}`))).body['removed'], false);
    assert.deepEqual(ids(await listed(client, '/favorites', 'favorites')), [a]);
  });

  it('keeps the newest visit per node, newest first, within the limit', async () => {
    const { client } = await signedInAccount(service);
    const nodes: string[] = [];
    for (let i = 0; i < 3; i += 1) nodes.push(textOf((await createNode(client))['node_id']));
    const [first, second, third] = nodes as [string, string, string];
    for (const nodeId of [first, second, third, first]) {
      now += 1000;
      assert.equal((await client.request('POST', api('/recent'), { node_id: nodeId })).status, 200);
    }
    const recent = await listed(client, '/recent', 'recent_nodes');
    assert.deepEqual(ids(recent), [first, third, second]);
    assert.equal(recent[0]?.['accessed_at'], new Date(now).toISOString());
    assert.deepEqual(ids(await listed(client, '/recent?limit=2', 'recent_nodes')), [first, third]);
    for (const limit of ['0', '101', 'ten']) {
      assert.equal((await client.request('GET', api(`/recent?limit=${limit}`))).status, 400, limit);
    }
  });

  it('refuses nodes the caller cannot read and forgets deleted nodes', async () => {
    const owner = await signedInAccount(service);
    const stranger = await signedInAccount(service);
    const node = await createNode(owner.client);
    const nodeId = textOf(node['node_id']);
    for (const path of ['/favorites', '/recent']) {
      assert.equal((await stranger.client.request('POST', api(path), { node_id: nodeId })).status, 404, path);
      assert.equal((await owner.client.request('POST', api(path), { node_id: randomUUID() })).status, 404, path);
      assert.equal((await owner.client.request('POST', api(path), { node_id: 'not-an-id' })).status, 400, path);
      assert.equal((await owner.client.request('POST', api(path), { node_id: nodeId })).status, 200, path);
    }
    const removed = await owner.client.request('DELETE', api(`/nodes/${nodeId}?expected_version=1`));
    assert.equal(removed.status, 200);
    assert.deepEqual(await listed(owner.client, '/favorites', 'favorites'), []);
    assert.deepEqual(await listed(owner.client, '/recent', 'recent_nodes'), []);
  });

  it('keeps issue reports with their defaults for the switch to read', async () => {
    const { client, account } = await signedInAccount(service);
    const sent = await client.request('POST', api('/report-issue'), { summary: 'Crash on save', description: 'Steps' });
    assert.equal(sent.status, 201);
    const feature = { summary: 'Dark icons', type: 'feature', description: '', source: 'dev_feedback' };
    assert.equal((await client.request('POST', api('/report-issue'), feature)).status, 201);
    for (const bad of [{ summary: '' }, { summary: 'x', type: 'praise' }, { summary: 'x'.repeat(201) }]) {
      assert.equal((await client.request('POST', api('/report-issue'), bad)).status, 400, JSON.stringify(bad));
    }
    const reports = await controlRequest(client, service, 'issue-reports', {});
    const mine = (reports.body['reports'] as unknown[]).map(record).filter((r) => r['username'] === account.username);
    assert.deepEqual(
      mine.map((r) => [r['summary'], r['type'], r['description'], r['source']]),
      [
        ['Crash on save', 'bug', 'Steps', 'issue'],
        ['Dark icons', 'feature', '', 'dev_feedback'],
      ],
    );
  });
});
