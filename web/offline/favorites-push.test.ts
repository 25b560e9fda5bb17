// @vitest-environment node
// Queued favourite changes and visits reach the service through the client's favourites and recent-nodes groups;
// the store operations underneath have their own tests on both stores.
import { describe, expect, it } from 'vitest';

import { MemoryVaultStore } from './memory-store';
import { defaultRuntime } from './runtime';
import type { SyncClient } from './service-port';
import { pushFavoritesAndVisits } from './sync-engine';
import { syncMerges } from './sync-merges';
import { noteNode } from './testing';

function clientWith(failures: { add?: unknown; remove?: unknown; visit?: unknown } = {}) {
  const calls: string[] = [];
  const client: SyncClient = {
    isAuthenticated: () => true,
    getSession: () => ({ userId: 'user-1' }),
    nodes: {} as SyncClient['nodes'],
    favorites: {
      async addFavorite(nodeId) {
        calls.push(`add ${nodeId}`);
        if (failures.add !== undefined) throw failures.add;
      },
      async removeFavorite(nodeId) {
        calls.push(`remove ${nodeId}`);
        if (failures.remove !== undefined) throw failures.remove;
      },
    },
    recent: {
      async trackNodeAccess(nodeId) {
        calls.push(`visit ${nodeId}`);
        if (failures.visit !== undefined) throw failures.visit;
      },
    },
  };
  return { client, calls };
}

async function storeWithQueue() {
  const store = MemoryVaultStore({ merges: syncMerges });
  for (const id of ['a', 'b', 'c']) await store.upsertLocal(noteNode(id));
  await store.queueFavorite('a', true);
  await store.queueFavorite('b', false);
  await store.recordVisit('c', '2024-06-01T10:00:00.000Z');
  return store;
}

describe('pushFavoritesAndVisits', () => {
  it('adds and removes favourites (a 404 on removal is done) and reports visits', async () => {
    const store = await storeWithQueue();
    const { client, calls } = clientWith({ remove: Object.assign(new Error('gone'), { statusCode: 404 }) });
    expect(await pushFavoritesAndVisits(store, client, defaultRuntime)).toEqual({ reason: 'ok', processed: 3 });
    expect(calls).toEqual(['add a', 'remove b', 'visit c']);
    expect(await store.listFavoriteQueue()).toEqual([]);
    expect(await store.listFavoriteIds()).toEqual(['a']);
    expect(await store.listPendingVisits()).toEqual([]);
    expect(await pushFavoritesAndVisits(store, client, defaultRuntime)).toEqual({ reason: 'empty', processed: 0 });
  });

  it('stops at the first favourite that fails and keeps it queued; a failed visit report is not retried', async () => {
    const store = await storeWithQueue();
    const failing = clientWith({ add: new Error('Network unreachable') });
    expect(await pushFavoritesAndVisits(store, failing.client, defaultRuntime)).toEqual({
      reason: 'transient',
      processed: 0,
      message: 'Network unreachable',
    });
    expect(await store.listFavoriteQueue()).toHaveLength(2);

    const visitsFail = clientWith({ visit: new Error('down') });
    expect(await pushFavoritesAndVisits(store, visitsFail.client, defaultRuntime)).toEqual({
      reason: 'ok',
      processed: 3,
    });
    expect(await store.listPendingVisits()).toEqual([]);
  });

  it('asks for a session first', async () => {
    const { client } = clientWith();
    expect(
      await pushFavoritesAndVisits(await storeWithQueue(), { ...client, isAuthenticated: () => false }, defaultRuntime),
    ).toEqual({ reason: 'auth', processed: 0, message: 'Authentication required to sync' });
  });
});
