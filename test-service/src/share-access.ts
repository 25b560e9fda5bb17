// Who may read and change a node, and through which share. A node's `keys` hold a copy of its key for
// its owner and for every member whose accepted share covers it: holding a copy is reading access, so
// the feed's readers are exactly the key holders. Copies for a share that is still pending wait in the
// share record and reach the nodes only when the recipient accepts.

import type { ServiceCore } from './core.js';
import { isSelfOrAncestor, nodeWire, type ContentInclusion } from './node-tree.js';
import type { NodeRecord, ShareRecord, ServiceState, ShareStatus } from './state.js';
import type { JsonObject } from './wire.js';

export const activeStatuses: readonly ShareStatus[] = ['pending', 'accepted'];

export function isActive(share: ShareRecord): boolean {
  return activeStatuses.includes(share.status);
}

/** Shares in the given states whose root is the node itself or one of its ancestors. */
export function sharesCovering(
  state: ServiceState,
  node: NodeRecord,
  statuses: readonly ShareStatus[] = activeStatuses,
): ShareRecord[] {
  const covering: ShareRecord[] = [];
  for (const share of state.shares.values()) {
    if (statuses.includes(share.status) && isSelfOrAncestor(state, share.rootNodeId, node)) covering.push(share);
  }
  return covering;
}

function depthOfRoot(state: ServiceState, share: ShareRecord): number {
  let depth = 0;
  let current = state.nodes.get(share.rootNodeId);
  while (current) {
    depth += 1;
    current = current.parentNodeId === null ? undefined : state.nodes.get(current.parentNodeId);
  }
  return depth;
}

/** The accepted share through which a member reads the node, the one nearest to it first; null for the owner. */
export function memberShareFor(state: ServiceState, node: NodeRecord, userId: string): ShareRecord | null {
  if (node.ownerUserId === userId || node.keys[userId] === undefined) return null;
  const mine = sharesCovering(state, node, ['accepted']).filter((share) => share.recipientUserId === userId);
  mine.sort((a, b) => depthOfRoot(state, b) - depthOfRoot(state, a));
  return mine[0] ?? null;
}

/** The owner changes everything; a member changes label, metadata and content through an "edit" share. */
export function mayEdit(state: ServiceState, node: NodeRecord, userId: string): boolean {
  if (node.ownerUserId === userId) return true;
  return memberShareFor(state, node, userId)?.permission === 'edit';
}

/**
 * A node as one reader receives it. Through a share it carries the share's fields, and the share's root
 * is answered at the member's top level: its parent is not theirs to see.
 */
export function nodeForReader(
  core: ServiceCore,
  node: NodeRecord,
  readerUserId: string,
  inclusion: ContentInclusion,
): JsonObject {
  const wire = nodeWire(node, readerUserId, inclusion);
  const share = memberShareFor(core.state, node, readerUserId);
  if (share === null) return wire;
  const sharer = core.state.users.get(share.sharerUserId);
  return {
    ...wire,
    parent_node_id: share.rootNodeId === node.nodeId ? null : node.parentNodeId,
    share_id: share.shareId,
    sharer_user_id: share.sharerUserId,
    sharer_username: sharer?.username ?? null,
    sharer_first_name: sharer?.firstName ?? null,
    sharer_last_name: sharer?.lastName ?? null,
    share_created_at: share.createdAt,
    share_status: share.status,
    share_permission: share.permission,
    permission: share.permission,
  };
}

/**
 * Takes the member copies off nodes no accepted share of that member covers any more (after a move out of
 * a shared folder, a revocation or a leave). Returns the removed (node, member) pairs.
 */
export function dropUncoveredMemberKeys(
  state: ServiceState,
  nodes: readonly NodeRecord[],
): Array<{ node: NodeRecord; userId: string }> {
  const dropped: Array<{ node: NodeRecord; userId: string }> = [];
  for (const node of nodes) {
    const covering = sharesCovering(state, node, ['accepted']);
    for (const userId of Object.keys(node.keys)) {
      if (userId === node.ownerUserId) continue;
      if (covering.some((share) => share.recipientUserId === userId)) continue;
      delete node.keys[userId];
      dropped.push({ node, userId });
    }
  }
  return dropped;
}
