// The node tree: sibling order, ancestry, depth and removal, plus the wire form of a node record.

import { recordChange } from './change-feed.js';
import type { ServiceCore } from './core.js';
import type { NodeRecord, ServiceState } from './state.js';
import type { JsonObject } from './wire.js';

/** Siblings sort by position, then creation time, then id, so equal positions still have one order. */
export function compareSiblings(a: NodeRecord, b: NodeRecord): number {
  if (a.position !== b.position) return a.position - b.position;
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : 0;
}

/** Everyone the node's key is wrapped for may read it; the owner always is. */
export function readersOf(node: NodeRecord): string[] {
  return Object.keys(node.keys);
}

export function canRead(node: NodeRecord, userId: string): boolean {
  return node.keys[userId] !== undefined;
}

export function canWrite(node: NodeRecord, userId: string): boolean {
  return node.ownerUserId === userId;
}

/** Children of each parent among the nodes a user owns, in sibling order; roots are under null. */
export function childrenIndex(state: ServiceState, ownerUserId: string): Map<string | null, NodeRecord[]> {
  const index = new Map<string | null, NodeRecord[]>();
  for (const node of state.nodes.values()) {
    if (node.ownerUserId !== ownerUserId) continue;
    const siblings = index.get(node.parentNodeId);
    if (siblings) siblings.push(node);
    else index.set(node.parentNodeId, [node]);
  }
  for (const siblings of index.values()) siblings.sort(compareSiblings);
  return index;
}

/** The node and all its descendants, parents before children. */
export function subtree(index: Map<string | null, NodeRecord[]>, root: NodeRecord): NodeRecord[] {
  const out: NodeRecord[] = [];
  const walk = (node: NodeRecord) => {
    out.push(node);
    for (const child of index.get(node.nodeId) ?? []) walk(child);
  };
  walk(root);
  return out;
}

/** 1 for a root node, 2 for its children, and so on. */
export function depthOf(state: ServiceState, node: NodeRecord): number {
  let depth = 1;
  let parentId = node.parentNodeId;
  while (parentId !== null) {
    const parent = state.nodes.get(parentId);
    if (!parent) break;
    depth += 1;
    parentId = parent.parentNodeId;
  }
  return depth;
}

/** Levels in the subtree under and including the node: 1 for a leaf. */
export function heightOf(index: Map<string | null, NodeRecord[]>, node: NodeRecord): number {
  let tallest = 0;
  for (const child of index.get(node.nodeId) ?? []) tallest = Math.max(tallest, heightOf(index, child));
  return tallest + 1;
}

export function isSelfOrAncestor(state: ServiceState, candidateId: string, node: NodeRecord): boolean {
  let current: NodeRecord | undefined = node;
  while (current) {
    if (current.nodeId === candidateId) return true;
    current = current.parentNodeId === null ? undefined : state.nodes.get(current.parentNodeId);
  }
  return false;
}

export function ownedNodeCount(state: ServiceState, userId: string): number {
  let count = 0;
  for (const node of state.nodes.values()) if (node.ownerUserId === userId) count += 1;
  return count;
}

/** The position after the last sibling, so a node without a given position goes to the end. */
export function endPosition(siblings: readonly NodeRecord[], excludeNodeId: string | null): number {
  let end = 0;
  for (const sibling of siblings) {
    if (sibling.nodeId !== excludeNodeId) end = Math.max(end, sibling.position + 1);
  }
  return end;
}

/** What goes with removed nodes: their attachments' files, and every user's favourites and visits of them. */
export function forgetNodes(core: ServiceCore, removed: readonly NodeRecord[]): void {
  core.blobs.discard(removed.flatMap((node) => Object.keys(node.attachments)));
  for (const marks of [...core.state.favorites.values(), ...core.state.visits.values()]) {
    for (const node of removed) marks.delete(node.nodeId);
  }
}

/** Deletes the node with all its descendants; each gets a "deleted" change. Returns the removed ids. */
export function removeSubtree(core: ServiceCore, root: NodeRecord): string[] {
  const removed = subtree(childrenIndex(core.state, root.ownerUserId), root);
  // Children first, so a reader never sees a child outlive its parent in the feed.
  for (const node of [...removed].reverse()) {
    core.state.nodes.delete(node.nodeId);
    recordChange(core, readersOf(node), 'deleted', node.nodeId);
  }
  forgetNodes(core, removed);
  const removedIds = new Set(removed.map((n) => n.nodeId));
  for (const user of core.state.users.values()) {
    if (user.profileFolderNodeId !== null && removedIds.has(user.profileFolderNodeId)) {
      user.profileFolderNodeId = null;
    }
  }
  // Shares and links of a removed folder go with it; its members were told "deleted" above.
  for (const [shareId, share] of core.state.shares) {
    if (removedIds.has(share.rootNodeId)) core.state.shares.delete(shareId);
    else for (const id of removedIds) delete share.pendingKeys[id];
  }
  for (const [linkId, link] of core.state.publicShares) {
    if (removedIds.has(link.rootNodeId)) core.state.publicShares.delete(linkId);
    else for (const id of removedIds) delete link.nodeKeys[id];
  }
  return [...removedIds];
}

export type ContentInclusion = 'with-content' | 'without-content';

/** A node as the given reader receives it: their own wrapped copy of the key, content when asked. */
export function nodeWire(node: NodeRecord, readerUserId: string, inclusion: ContentInclusion): JsonObject {
  const key = node.keys[readerUserId];
  const wire: Record<string, unknown> = {
    node_id: node.nodeId,
    parent_node_id: node.parentNodeId,
    owner_user_id: node.ownerUserId,
    label_encrypted: node.labelEncrypted,
    label_iv: node.labelIv,
    meta_encrypted: node.metaEncrypted,
    meta_iv: node.metaIv,
    content_type: node.contentType,
    position: node.position,
    created_at: node.createdAt,
    updated_at: node.updatedAt,
    content_version: node.contentVersion,
    encrypted_node_key: key?.encryptedNodeKey ?? null,
    node_key_iv: key?.nodeKeyIv ?? null,
    wrap_salt: key?.wrapSalt ?? null,
    attachment_count: Object.keys(node.attachments).length,
  };
  if (inclusion === 'with-content' && node.encryptedContent !== null && node.contentIv !== null) {
    wire['encrypted_content'] = node.encryptedContent;
    wire['content_iv'] = node.contentIv;
    wire['content_size_uncompressed_bytes'] = node.contentSizeUncompressedBytes;
  }
  return wire;
}
