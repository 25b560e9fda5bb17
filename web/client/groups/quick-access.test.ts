// @vitest-environment node
// Favourites, recent visits and issue reports against the stand-in note service.

import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import { QuillmarkAPIError } from '../transport/errors';
import { signUpAndIn, type StandIn, startStandIn, testClient, type TestClientOptions } from '../testing';

vi.setConfig({ testTimeout: 60_000 });

const FOLDER = { type: 'folder', schema: 'qm.folder.v1' } as const;
const NOTE = { type: 'rich_text', schema: 'qm.richtext.v3', extraProtected: true } as const;

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn?.stop();
});

async function signedIn(options: TestClientOptions = {}): Promise<QuillmarkClient> {
  const client = testClient(standIn.service, options);
  await signUpAndIn(client);
  return client;
}

describe('favourites and recent visits', () => {
  it('lists favourites opened, in the order added, and forgets a removed one', async () => {
    const client = await signedIn();
    const folder = await client.nodes.create({ label: 'Recipes', metadata: FOLDER });
    const note = await client.nodes.create({ label: 'Soup', metadata: NOTE, parentNodeId: folder.nodeId });
    await client.favorites.addFavorite(note.nodeId);
    await client.favorites.addFavorite(folder.nodeId);
    await client.favorites.addFavorite(note.nodeId);
    const favorites = await client.favorites.getFavorites();
    expect(favorites.map(({ favoritedAt: _at, ...entry }) => entry)).toEqual([
      { id: note.nodeId, name: 'Soup', type: 'note', parent_id: folder.nodeId, ordering: 0, extraProtected: true },
      { id: folder.nodeId, name: 'Recipes', type: 'folder', parent_id: null, ordering: 0, extraProtected: false },
    ]);
    expect(typeof favorites[0]?.favoritedAt).toBe('string');
    await client.favorites.removeFavorite(note.nodeId);
    expect((await client.favorites.getFavorites()).map((entry) => entry.id)).toEqual([folder.nodeId]);
  });

  it('lists recent visits newest first within the limit', async () => {
    const client = await signedIn();
    const nodes = [];
    for (const label of ['a', 'b', 'c']) nodes.push(await client.nodes.create({ label, metadata: NOTE }));
    for (const node of [nodes[0]!, nodes[1]!, nodes[2]!, nodes[0]!]) await client.recent.trackNodeAccess(node.nodeId);
    expect((await client.recent.getRecentNodes()).map((entry) => entry.name)).toEqual(['a', 'c', 'b']);
    expect((await client.recent.getRecentNodes(2)).map((entry) => entry.name)).toEqual(['a', 'c']);
  });

  it('leaves out an entry it cannot open', async () => {
    const client = await signedIn({
      wrapHttp: (http) => async (url, init) => {
        const response = await http(url, init);
        if (!url.includes('/api/favorites') || init.method !== 'GET') return response;
        const body = (await response.json()) as { favorites: Array<Record<string, unknown>> };
        const [first, ...rest] = body.favorites;
        const broken = { ...first, label_encrypted: '00'.repeat(20) };
        return new Response(JSON.stringify({ ...body, favorites: [broken, ...rest] }), { status: 200 });
      },
    });
    const first = await client.nodes.create({ label: 'first', metadata: NOTE });
    const second = await client.nodes.create({ label: 'second', metadata: NOTE });
    await client.favorites.addFavorite(first.nodeId);
    await client.favorites.addFavorite(second.nodeId);
    expect((await client.favorites.getFavorites()).map((entry) => entry.name)).toEqual(['second']);
  });

  it('swallows a refused visit, but not a bad id or a missing session', async () => {
    const client = await signedIn();
    await expect(client.recent.trackNodeAccess(crypto.randomUUID())).resolves.toBeUndefined();
    await expect(client.recent.trackNodeAccess('not-an-id')).rejects.toThrow(
      'Invalid node ID format (must be UUID v4)',
    );
    await expect(client.favorites.addFavorite(crypto.randomUUID())).rejects.toMatchObject({ statusCode: 404 });
    client.auth.lock({ clearResume: false });
    for (const call of [
      () => client.recent.trackNodeAccess(crypto.randomUUID()),
      () => client.favorites.getFavorites(),
      () => client.recent.getRecentNodes(),
    ]) {
      const error = await call().catch((caught: unknown) => caught);
      expect(error).toBeInstanceOf(QuillmarkAPIError);
      expect(error).toMatchObject({ statusCode: 401, code: 'NOT_AUTHENTICATED' });
    }
  });
});

describe('issue reports', () => {
  it('sends the report with its defaults and cuts a long development feedback to its summary', async () => {
    const client = await signedIn();
    const username = client.getSession()!.username;
    await client.support.reportIssue({ summary: 'Crash on save', description: 'Steps' });
    await client.support.submitDevelopmentFeedback(`  ${'x'.repeat(250)}  `);
    await client.support.submitDevelopmentFeedback('   ');
    const mine = standIn.service.control.issueReports().filter((report) => report.username === username);
    expect(mine.map(({ summary, type, description, source }) => ({ summary, type, description, source }))).toEqual([
      { summary: 'Crash on save', type: 'bug', description: 'Steps', source: 'issue' },
      { summary: `${'x'.repeat(197)}…`, type: 'other', description: 'x'.repeat(250), source: 'dev_feedback' },
      { summary: 'Development feedback', type: 'other', description: '', source: 'dev_feedback' },
    ]);
    client.auth.lock({ clearResume: false });
    await expect(client.support.reportIssue({ summary: 's', description: 'd' })).rejects.toMatchObject({
      statusCode: 401,
      message: 'Must be authenticated to report an issue',
    });
  });
});
