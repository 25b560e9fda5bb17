// The change feed the sync engine reads. Every change of a node takes the next number of one global
// sequence and is logged for each user who can read the node. A user's log keeps only the newest
// change of each node, so reading after sequence N returns every node that changed after N exactly
// once, in the order of its last change, with deletions as "deleted" entries.

import type { ServiceCore } from './core.js';
import type { ChangeRecord, ChangeType, ServiceState, UserFeed } from './state.js';

export const defaultChangePageSize = 500;
export const maxChangePageSize = 1000;

function feedOf(state: ServiceState, userId: string): UserFeed {
  let feed = state.feeds.get(userId);
  if (!feed) {
    feed = { changes: new Map(), sequenceByNode: new Map(), latestChangeSeq: 0, purgeFrontierSeq: 0 };
    state.feeds.set(userId, feed);
  }
  return feed;
}

/** Logs one change of a node for each reader; they all share the change's sequence number. */
export function recordChange(core: ServiceCore, readers: Iterable<string>, type: ChangeType, nodeId: string): number {
  const state = core.state;
  state.lastChangeSeq += 1;
  const changeSeq = state.lastChangeSeq;
  for (const userId of readers) {
    const feed = feedOf(state, userId);
    const older = feed.sequenceByNode.get(nodeId);
    if (older !== undefined) feed.changes.delete(older);
    feed.changes.set(changeSeq, { changeSeq, type, nodeId });
    feed.sequenceByNode.set(nodeId, changeSeq);
    feed.latestChangeSeq = changeSeq;
  }
  return changeSeq;
}

export interface ChangePage {
  readonly since: number;
  readonly nextSince: number;
  readonly latestChangeSeq: number;
  readonly purgeFrontierSeq: number;
  readonly resetRequired: boolean;
  readonly hasMore: boolean;
  readonly changes: readonly ChangeRecord[];
}

export function readChanges(state: ServiceState, userId: string, since: number, limit: number): ChangePage {
  const feed = state.feeds.get(userId);
  const latestChangeSeq = feed?.latestChangeSeq ?? 0;
  const purgeFrontierSeq = feed?.purgeFrontierSeq ?? 0;
  // Changes at or below the frontier are gone: a reader behind it must start over from the tree.
  if (since < purgeFrontierSeq) {
    return {
      since,
      nextSince: since,
      latestChangeSeq,
      purgeFrontierSeq,
      resetRequired: true,
      hasMore: false,
      changes: [],
    };
  }
  const changes: ChangeRecord[] = [];
  let hasMore = false;
  for (const change of feed?.changes.values() ?? []) {
    if (change.changeSeq <= since) continue;
    if (changes.length === limit) {
      hasMore = true;
      break;
    }
    changes.push(change);
  }
  const last = changes.at(-1);
  return {
    since,
    nextSince: last ? last.changeSeq : since,
    latestChangeSeq,
    purgeFrontierSeq,
    resetRequired: false,
    hasMore,
    changes,
  };
}

/** Drops a user's changes up to and including `uptoSeq`; returns how many were dropped. */
export function purgeChanges(state: ServiceState, userId: string, uptoSeq: number): number {
  const feed = feedOf(state, userId);
  let dropped = 0;
  for (const [seq, change] of feed.changes) {
    if (seq > uptoSeq) break;
    feed.changes.delete(seq);
    feed.sequenceByNode.delete(change.nodeId);
    dropped += 1;
  }
  feed.purgeFrontierSeq = Math.max(feed.purgeFrontierSeq, Math.min(uptoSeq, state.lastChangeSeq));
  return dropped;
}
