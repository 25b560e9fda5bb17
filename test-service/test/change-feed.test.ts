import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import { api, createNode, record, signedInAccount, startTestService, textOf, type TestClient } from './harness.js';

interface Change {
  readonly seq: number;
  readonly type: string;
  readonly nodeId: string;
  readonly node: Record<string, unknown> | undefined;
}

async function changesSince(client: TestClient, since: number, limit?: number) {
  const query = limit === undefined ? `since=${since}` : `since=${since}&limit=${limit}`;
  const answer = await client.request('GET', api(`/nodes/changes?${query}`));
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  const changes: Change[] = (answer.body['changes'] as unknown[]).map((entry) => {
    const c = record(entry);
    return {
      seq: c['change_seq'] as number,
      type: textOf(c['type']),
      nodeId: textOf(c['node_id']),
      node: c['encrypted_node'] === undefined ? undefined : record(c['encrypted_node']),
    };
  });
  return { page: answer.body, changes };
}

describe('change feed', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('returns after sequence N exactly the changes made later, deletions included', async () => {
    const { client } = await signedInAccount(service);
    const stranger = await signedInAccount(service);
    const early = await createNode(client);
    const edited = await createNode(client);
    const doomed = await createNode(client);
    const n = (await changesSince(client, 0)).page['latest_change_seq'] as number;

    await createNode(stranger.client);
    const editedId = textOf(edited['node_id']);
    assert.equal(
      (
        await client.request('PATCH', api(`/nodes/${editedId}`), {
          label_encrypted: randomBytes(20).toString('hex'),
          label_iv: randomBytes(12).toString('hex'),
          expected_version: 1,
        })
      ).status,
      200,
    );
    const doomedId = textOf(doomed['node_id']);
    assert.equal((await client.request('DELETE', api(`/nodes/${doomedId}?expected_version=1`))).status, 200);
    const late = await createNode(client);

    const { page, changes } = await changesSince(client, n);
    assert.deepEqual(
      changes.map((c) => [c.type, c.nodeId]),
      [
        ['upsert', editedId],
        ['deleted', doomedId],
        ['upsert', late['node_id']],
      ],
    );
    assert.ok(changes.every((c) => c.seq > n));
    assert.deepEqual(
      changes.map((c) => c.seq),
      [...changes.map((c) => c.seq)].sort((a, b) => a - b),
    );
    assert.equal(changes[0]?.node?.['content_version'], 2);
    assert.equal(changes[0]?.node?.['encrypted_content'], undefined);
    assert.equal(changes[1]?.node, undefined);
    assert.equal(page['latest_change_seq'], changes.at(-1)?.seq);
    assert.equal(page['has_more'], false);
    assert.equal(page['reset_required'], false);

    // From the start every node appears once, with its latest change.
    const all = await changesSince(client, 0);
    assert.deepEqual(
      all.changes.map((c) => [c.type, c.nodeId]),
      [
        ['upsert', early['node_id']],
        ['upsert', editedId],
        ['deleted', doomedId],
        ['upsert', late['node_id']],
      ],
    );
    assert.deepEqual((await changesSince(client, page['latest_change_seq'] as number)).changes, []);
  });

  it('pages with limit and next_since through the same changes', async () => {
    const { client } = await signedInAccount(service);
    const created = [];
    for (let i = 0; i < 5; i += 1) created.push(textOf((await createNode(client))['node_id']));

    const seen: string[] = [];
    let since = 0;
    for (let pages = 0; pages < 10; pages += 1) {
      const { page, changes } = await changesSince(client, since, 2);
      seen.push(...changes.map((c) => c.nodeId));
      since = page['next_since'] as number;
      if (page['has_more'] !== true) break;
      assert.equal(changes.length, 2);
    }
    assert.deepEqual(seen, created);
  });

  it('records moves and sibling reordering as upserts without a new version', async () => {
    const { client } = await signedInAccount(service);
    const a = await createNode(client);
    const b = await createNode(client);
    const n = (await changesSince(client, 0)).page['latest_change_seq'] as number;
    await client.request('PATCH', api('/nodes/reorder'), {
      parent_node_id: null,
      ordered_ids: [b['node_id'], a['node_id']],
    });
    const { changes } = await changesSince(client, n);
    assert.deepEqual(
      changes.map((c) => [c.nodeId, c.node?.['position'], c.node?.['content_version']]),
      [
        [b['node_id'], 0, 1],
        [a['node_id'], 1, 1],
      ],
    );
  });

  it('asks a reader behind the purge frontier to start over', async () => {
    const { client, account } = await signedInAccount(service);
    await createNode(client);
    const n = (await changesSince(client, 0)).page['latest_change_seq'] as number;
    await createNode(client);
    await service.control.purgeChanges(account.username, n);

    const behind = await changesSince(client, n - 1);
    assert.equal(behind.page['reset_required'], true);
    assert.equal(behind.page['purge_frontier_seq'], n);
    assert.deepEqual(behind.changes, []);
    const current = await changesSince(client, n);
    assert.equal(current.page['reset_required'], false);
    assert.equal(current.changes.length, 1);
  });

  it('refuses a since or limit that is not a whole number in range', async () => {
    const { client } = await signedInAccount(service);
    const cases = [
      { query: 'since=-1', code: 'INVALID_SINCE' },
      { query: 'since=1.5', code: 'INVALID_SINCE' },
      { query: 'since=abc', code: 'INVALID_SINCE' },
      { query: 'since=0&limit=0', code: 'INVALID_LIMIT' },
      { query: 'since=0&limit=1001', code: 'INVALID_LIMIT' },
    ];
    for (const c of cases) {
      const answer = await client.request('GET', api(`/nodes/changes?${c.query}`));
      assert.equal(answer.status, 400, c.query);
      assert.equal(answer.body['code'], c.code, c.query);
    }
  });
});
