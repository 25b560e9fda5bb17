// Node requests: create, read, update with an expected version, delete, move, sibling order, the tree,
// the caller's wrapped key and the change feed. The service sees only ciphertext, ids, positions and
// versions. `content_version` counts writes of the node record itself (PATCH); a move or a reorder
// changes the position without a new version, so it never turns a pending edit into a conflict.

import { defaultChangePageSize, maxChangePageSize, readChanges, recordChange } from './change-feed.js';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import {
  canRead,
  canWrite,
  childrenIndex,
  depthOf,
  endPosition,
  heightOf,
  isSelfOrAncestor,
  nodeWire,
  ownedNodeCount,
  readersOf,
  removeSubtree,
  subtree,
} from './node-tree.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { dropUncoveredMemberKeys, mayEdit, memberShareFor, nodeForReader, sharesCovering } from './share-access.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import type { NodeRecord } from './state.js';
import {
  hexBetween,
  hexOf,
  integerAtLeast,
  isUuidV4,
  nullable,
  optional,
  optionalNullable,
  readFields,
  text,
  uuidV4,
  uuidV4List,
  type JsonObject,
} from './wire.js';

const ivBytes = 12;
const gcmTagBytes = 16;
const wrappedNodeKeyBytes = 48;
const wrapSaltBytes = 32;
// A label is at most 1000 UTF-16 units, so at most 3000 bytes of UTF-8, plus the tag.
const maxLabelCiphertextBytes = 3000 + gcmTagBytes;
const maxMetaCiphertextBytes = 1024 * 1024;
// Content is bounded by the request body limit alone.
const maxContentCiphertextBytes = Number.MAX_SAFE_INTEGER;
const maxContentTypeLength = 64;
const maxReorderIds = 10_000;

export function nodeIdParam(request: ApiRequest): Outcome<string> {
  const id = request.params['id'] ?? '';
  return isUuidV4(id)
    ? ok(id.toLowerCase())
    : refuse(400, 'INVALID_NODE_ID', 'Invalid node ID format (must be UUID v4)');
}

/** Someone else's node answers exactly like a missing one. */
export function readableNode(core: ServiceCore, nodeId: string, userId: string): Outcome<NodeRecord> {
  const node = core.state.nodes.get(nodeId);
  return node && canRead(node, userId) ? ok(node) : refuse(404, 'NODE_NOT_FOUND', 'Node not found');
}

const accessDenied = () => refuse(403, 'ACCESS_DENIED', 'You do not have permission to change this node');

/** Deleting, moving and placing nodes stay with the owner. */
export function ownedNode(core: ServiceCore, nodeId: string, userId: string): Outcome<NodeRecord> {
  const node = core.state.nodes.get(nodeId);
  if (!node || !canRead(node, userId)) return refuse(404, 'NODE_NOT_FOUND', 'Node not found');
  return canWrite(node, userId) ? ok(node) : accessDenied();
}

/** Label, metadata and content: the owner, or a member through an "edit" share. */
export function editableNode(core: ServiceCore, nodeId: string, userId: string): Outcome<NodeRecord> {
  const node = core.state.nodes.get(nodeId);
  if (!node || !canRead(node, userId)) return refuse(404, 'NODE_NOT_FOUND', 'Node not found');
  return mayEdit(core.state, node, userId) ? ok(node) : accessDenied();
}

function parentFor(core: ServiceCore, parentId: string | null, userId: string): Outcome<NodeRecord | null> {
  if (parentId === null) return ok(null);
  const parent = core.state.nodes.get(parentId);
  if (!parent || !canRead(parent, userId)) return refuse(404, 'PARENT_NOT_FOUND', 'Parent node not found');
  return canWrite(parent, userId) ? ok(parent) : accessDenied();
}

function versionMatches(node: NodeRecord, expectedVersion: number): Outcome<void> {
  return node.contentVersion === expectedVersion
    ? ok(undefined)
    : refuse(409, 'VERSION_CONFLICT', 'The node was changed by another update', {
        current_version: node.contentVersion,
      });
}

function contentWithinLimit(core: ServiceCore, encryptedContentHex: string | undefined): Outcome<void> {
  const max = core.switches.limits.maxContentBytes;
  if (encryptedContentHex === undefined || max === null || encryptedContentHex.length / 2 <= max) return ok(undefined);
  return refuse(413, 'PAYLOAD_TOO_LARGE', 'Content exceeds the size limit', { limit: 'maxContentBytes', max });
}

/** `levels`: how many levels the placed subtree occupies (1 for a single node). */
function depthWithinLimit(core: ServiceCore, parent: NodeRecord | null, levels: number): Outcome<void> {
  const max = core.switches.limits.maxTreeDepth;
  const deepest = (parent ? depthOf(core.state, parent) : 0) + levels;
  if (max === null || deepest <= max) return ok(undefined);
  return refuse(403, 'TREE_DEPTH_EXCEEDED', 'Maximum tree depth limit exceeded', { limit: 'maxTreeDepth', max });
}

function nodeCountWithinLimit(core: ServiceCore, userId: string): Outcome<void> {
  const max = core.switches.limits.maxNodesPerUser;
  if (max === null) return ok(undefined);
  const current = ownedNodeCount(core.state, userId);
  if (current < max) return ok(undefined);
  return refuse(403, 'QUOTA_EXCEEDED', `Node limit reached (${current}/${max})`, {
    limit: 'maxNodesPerUser',
    current,
    max,
  });
}

/** Hex ciphertext and its IV travel together or not at all. */
function pairGiven(name: string, data: string | undefined, iv: string | undefined): Outcome<boolean> {
  if ((data === undefined) !== (iv === undefined)) {
    return refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: ciphertext and IV must be sent together`, { field: name });
  }
  return ok(data !== undefined);
}

function firstRefusal(...checks: Outcome<unknown>[]): Reply | null {
  for (const check of checks) if (!check.ok) return refusalReply(check.error);
  return null;
}

export function createNode(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    node_id: uuidV4(),
    parent_node_id: optionalNullable(uuidV4()),
    label_encrypted: hexBetween(gcmTagBytes, maxLabelCiphertextBytes),
    label_iv: hexOf(ivBytes),
    meta_encrypted: hexBetween(gcmTagBytes, maxMetaCiphertextBytes),
    meta_iv: hexOf(ivBytes),
    content_type: optional(text(maxContentTypeLength)),
    encrypted_node_key: hexOf(wrappedNodeKeyBytes),
    node_key_iv: hexOf(ivBytes),
    wrap_salt: hexOf(wrapSaltBytes),
    encrypted_content: optional(hexBetween(gcmTagBytes, maxContentCiphertextBytes)),
    content_iv: optional(hexOf(ivBytes)),
    content_size_uncompressed_bytes: optional(integerAtLeast(0)),
    position: optional(integerAtLeast(0)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const userId = auth.user.id;
  const content = pairGiven('encrypted_content', f.encrypted_content, f.content_iv);
  if (!content.ok) return refusalReply(content.error);
  if (core.state.nodes.has(f.node_id)) {
    return deny(409, 'NODE_EXISTS', 'Node already exists');
  }
  const parent = parentFor(core, f.parent_node_id ?? null, userId);
  if (!parent.ok) return refusalReply(parent.error);
  const refused = firstRefusal(
    nodeCountWithinLimit(core, userId),
    depthWithinLimit(core, parent.value, 1),
    contentWithinLimit(core, f.encrypted_content),
  );
  if (refused) return refused;
  const parentId = parent.value?.nodeId ?? null;
  const now = isoTime(core.clock());
  const node: NodeRecord = {
    nodeId: f.node_id,
    ownerUserId: userId,
    parentNodeId: parentId,
    labelEncrypted: f.label_encrypted,
    labelIv: f.label_iv,
    metaEncrypted: f.meta_encrypted,
    metaIv: f.meta_iv,
    contentType: f.content_type ?? null,
    encryptedContent: f.encrypted_content ?? null,
    contentIv: f.content_iv ?? null,
    contentSizeUncompressedBytes: content.value ? (f.content_size_uncompressed_bytes ?? null) : null,
    position: f.position ?? endPosition(childrenIndex(core.state, userId).get(parentId) ?? [], null),
    createdAt: now,
    updatedAt: now,
    contentVersion: 1,
    keys: { [userId]: { encryptedNodeKey: f.encrypted_node_key, nodeKeyIv: f.node_key_iv, wrapSalt: f.wrap_salt } },
    attachments: {},
  };
  core.state.nodes.set(node.nodeId, node);
  recordChange(core, readersOf(node), 'upsert', node.nodeId);
  return answer({ success: true, node: nodeWire(node, userId, 'without-content') }, 201);
}

function includeContent(request: ApiRequest): boolean {
  const value = request.query.get('include_content');
  return value === 'true' || value === '1';
}

export function getNode(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  const node = readableNode(core, id.value, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const inclusion = includeContent(request) ? 'with-content' : 'without-content';
  return answer({ success: true, node: nodeForReader(core, node.value, auth.user.id, inclusion) });
}

export function updateNode(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  return applyNodePatch(
    core,
    request.body,
    () => editableNode(core, id.value, auth.user.id),
    (node) => nodeForReader(core, node, auth.user.id, 'without-content'),
  );
}

/**
 * A PATCH of label, metadata, content, content type or position against the expected version. `findNode` runs
 * after the body was read, so a malformed request is refused before anything is looked up.
 */
export function applyNodePatch(
  core: ServiceCore,
  body: JsonObject,
  findNode: () => Outcome<NodeRecord>,
  wireOf: (node: NodeRecord) => JsonObject,
): Reply {
  for (const unsupported of ['restore_items_version_id', 'expected_items_version']) {
    if (body[unsupported] !== undefined && body[unsupported] !== null) {
      return deny(400, 'UNSUPPORTED_FIELD', `${unsupported} is not supported by this service`, { field: unsupported });
    }
  }
  const fields = readFields(body, {
    expected_version: integerAtLeast(1),
    label_encrypted: optional(hexBetween(gcmTagBytes, maxLabelCiphertextBytes)),
    label_iv: optional(hexOf(ivBytes)),
    meta_encrypted: optional(hexBetween(gcmTagBytes, maxMetaCiphertextBytes)),
    meta_iv: optional(hexOf(ivBytes)),
    encrypted_content: optional(hexBetween(gcmTagBytes, maxContentCiphertextBytes)),
    content_iv: optional(hexOf(ivBytes)),
    content_size_uncompressed_bytes: optional(integerAtLeast(0)),
    content_type: optional(text(maxContentTypeLength)),
    position: optional(integerAtLeast(0)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const pairs = [
    pairGiven('label_encrypted', f.label_encrypted, f.label_iv),
    pairGiven('meta_encrypted', f.meta_encrypted, f.meta_iv),
    pairGiven('encrypted_content', f.encrypted_content, f.content_iv),
  ];
  const invalidPair = firstRefusal(...pairs);
  if (invalidPair) return invalidPair;
  const changesSomething =
    pairs.some((pair) => pair.ok && pair.value) || f.content_type !== undefined || f.position !== undefined;
  if (!changesSomething) return deny(400, 'NOTHING_TO_UPDATE', 'Nothing to update');
  const found = findNode();
  if (!found.ok) return refusalReply(found.error);
  const node = found.value;
  const refused = firstRefusal(versionMatches(node, f.expected_version), contentWithinLimit(core, f.encrypted_content));
  if (refused) return refused;
  if (f.label_encrypted !== undefined && f.label_iv !== undefined) {
    node.labelEncrypted = f.label_encrypted;
    node.labelIv = f.label_iv;
  }
  if (f.meta_encrypted !== undefined && f.meta_iv !== undefined) {
    node.metaEncrypted = f.meta_encrypted;
    node.metaIv = f.meta_iv;
  }
  if (f.encrypted_content !== undefined && f.content_iv !== undefined) {
    node.encryptedContent = f.encrypted_content;
    node.contentIv = f.content_iv;
    node.contentSizeUncompressedBytes = f.content_size_uncompressed_bytes ?? null;
  }
  if (f.content_type !== undefined) node.contentType = f.content_type;
  if (f.position !== undefined) node.position = f.position;
  node.contentVersion += 1;
  node.updatedAt = isoTime(core.clock());
  recordChange(core, readersOf(node), 'upsert', node.nodeId);
  return answer({ success: true, content_version: node.contentVersion, node: wireOf(node) });
}

/** Deleting a node deletes its whole subtree; only the named node's version is checked. */
export function deleteNode(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  const raw = request.query.get('expected_version') ?? '';
  const version = integerAtLeast(1)(/^\d{1,15}$/.test(raw) ? Number(raw) : raw, 'expected_version');
  if (!version.ok) return refusalReply(version.error);
  const found = ownedNode(core, id.value, auth.user.id);
  if (!found.ok) return refusalReply(found.error);
  const conflict = versionMatches(found.value, version.value);
  if (!conflict.ok) return refusalReply(conflict.error);
  const removed = removeSubtree(core, found.value);
  return answer({ success: true, node_id: found.value.nodeId, deleted_node_ids: removed });
}

export function moveNode(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  const fields = readFields(request.body, {
    parent_node_id: nullable(uuidV4()),
    position: optional(integerAtLeast(0)),
    expected_version: integerAtLeast(1),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const userId = auth.user.id;
  const found = ownedNode(core, id.value, userId);
  if (!found.ok) return refusalReply(found.error);
  const node = found.value;
  const conflict = versionMatches(node, f.expected_version);
  if (!conflict.ok) return refusalReply(conflict.error);
  const parent = parentFor(core, f.parent_node_id, userId);
  if (!parent.ok) return refusalReply(parent.error);
  if (parent.value && isSelfOrAncestor(core.state, node.nodeId, parent.value)) {
    return deny(400, 'INVALID_MOVE', 'Cannot move a node into itself or its descendants');
  }
  const index = childrenIndex(core.state, userId);
  const depth = depthWithinLimit(core, parent.value, heightOf(index, node));
  if (!depth.ok) return refusalReply(depth.error);
  const parentId = parent.value?.nodeId ?? null;
  const siblings = (index.get(parentId) ?? []).filter((sibling) => sibling.nodeId !== node.nodeId);
  const now = isoTime(core.clock());
  node.parentNodeId = parentId;
  node.updatedAt = now;
  if (f.position === undefined) {
    node.position = endPosition(siblings, node.nodeId);
  } else {
    // The position is the node's index among its new siblings (the caller's own; others' shares are not among
    // them): the siblings from there on move one place down, so the order the client showed is the one kept.
    const at = Math.min(f.position, siblings.length);
    [...siblings.slice(0, at), node, ...siblings.slice(at)].forEach((sibling, position) => {
      if (sibling === node || sibling.position === position) return;
      sibling.position = position;
      sibling.updatedAt = now;
      recordChange(core, readersOf(sibling), 'upsert', sibling.nodeId);
    });
    node.position = at;
  }
  recordChange(core, readersOf(node), 'upsert', node.nodeId);
  // Members whose share no longer covers the moved subtree lose it.
  for (const lost of dropUncoveredMemberKeys(core.state, subtree(index, node))) {
    recordChange(core, [lost.userId], 'access_lost', lost.node.nodeId);
  }
  return answer({ success: true, node: nodeWire(node, userId, 'without-content') });
}

/**
 * The listed children take positions 0, 1, 2, ... in list order; siblings the caller did not list
 * (created elsewhere and not yet seen) follow in their current order.
 */
export function reorderSiblings(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    parent_node_id: nullable(uuidV4()),
    ordered_ids: uuidV4List(maxReorderIds),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const userId = auth.user.id;
  if (new Set(f.ordered_ids).size !== f.ordered_ids.length) {
    return deny(400, 'VALIDATION_ERROR', 'Invalid ordered_ids: duplicate id', { field: 'ordered_ids' });
  }
  const parent = parentFor(core, f.parent_node_id, userId);
  if (!parent.ok) return refusalReply(parent.error);
  const siblings = childrenIndex(core.state, userId).get(parent.value?.nodeId ?? null) ?? [];
  const siblingIds = new Set(siblings.map((s) => s.nodeId));
  if (!f.ordered_ids.every((nodeId) => siblingIds.has(nodeId))) {
    return deny(409, 'REORDER_CONFLICT', 'Some nodes are no longer children of this parent');
  }
  const listed = new Set(f.ordered_ids);
  const order = [
    ...f.ordered_ids.map((nodeId) => core.state.nodes.get(nodeId)).filter((n): n is NodeRecord => n !== undefined),
    ...siblings.filter((s) => !listed.has(s.nodeId)),
  ];
  const moved = order.filter((node, position) => node.position !== position);
  if (moved.length === 0) return answer({ success: true, no_op: true });
  const now = isoTime(core.clock());
  order.forEach((node, position) => {
    if (node.position === position) return;
    node.position = position;
    node.updatedAt = now;
    recordChange(core, readersOf(node), 'upsert', node.nodeId);
  });
  return answer({ success: true, no_op: false });
}

/** The readable part of a subtree, walked in its owner's order. */
function readableSubtree(core: ServiceCore, root: NodeRecord, userId: string): NodeRecord[] {
  return subtree(childrenIndex(core.state, root.ownerUserId), root).filter((node) => canRead(node, userId));
}

/**
 * The caller's nodes, parents before children and siblings in order, then the subtrees shared with the caller
 * in the order they were shared; under `root` only that subtree.
 */
export function getTree(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const userId = auth.user.id;
  const rootId = request.query.get('root');
  let nodes: NodeRecord[];
  if (rootId === null || rootId === '') {
    const index = childrenIndex(core.state, userId);
    nodes = (index.get(null) ?? []).flatMap((root) => subtree(index, root));
    for (const share of core.state.shares.values()) {
      const root = core.state.nodes.get(share.rootNodeId);
      if (share.recipientUserId !== userId || share.status !== 'accepted' || !root || !canRead(root, userId)) continue;
      // A share nested inside another accepted share of the caller is already listed there.
      if (memberShareFor(core.state, root, userId) !== share) continue;
      nodes.push(...readableSubtree(core, root, userId).filter((node) => !nodes.includes(node)));
    }
  } else {
    if (!isUuidV4(rootId)) {
      return deny(400, 'INVALID_NODE_ID', 'Invalid node ID format (must be UUID v4)');
    }
    const root = readableNode(core, rootId.toLowerCase(), userId);
    if (!root.ok) return refusalReply(root.error);
    nodes = readableSubtree(core, root.value, userId);
  }
  return answer({ success: true, nodes: nodes.map((node) => nodeForReader(core, node, userId, 'without-content')) });
}

export function getNodeKeys(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  const node = readableNode(core, id.value, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const wire = nodeForReader(core, node.value, auth.user.id, 'without-content');
  return answer({
    success: true,
    node_id: node.value.nodeId,
    encrypted_node_key: wire['encrypted_node_key'],
    node_key_iv: wire['node_key_iv'],
    wrap_salt: wire['wrap_salt'],
  });
}

/**
 * The nearest shared folder at or above the node, with every member who must receive the key of a node made
 * there: the owner and the recipients of every pending or accepted share at or above it. The caller is listed
 * too; the client leaves itself out.
 */
export function getSharedAncestor(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = nodeIdParam(request);
  if (!id.ok) return refusalReply(id.error);
  const node = readableNode(core, id.value, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const covering = sharesCovering(core.state, node.value);
  if (covering.length === 0) return answer({ success: true, shared_ancestor: null });
  let nearest = node.value;
  while (!covering.some((share) => share.rootNodeId === nearest.nodeId) && nearest.parentNodeId !== null) {
    const parent = core.state.nodes.get(nearest.parentNodeId);
    if (!parent) break;
    nearest = parent;
  }
  const nearestShare = covering.find((share) => share.rootNodeId === nearest.nodeId) ?? covering[0];
  const memberIds = [node.value.ownerUserId, ...covering.map((share) => share.recipientUserId)];
  const recipients = [...new Set(memberIds)].flatMap((userId) => {
    const user = core.state.users.get(userId);
    return user ? [{ recipient_user_id: user.id, public_key: user.publicKey }] : [];
  });
  return answer({
    success: true,
    shared_ancestor: { ancestor_node_id: nearest.nodeId, share_id: nearestShare?.shareId ?? null, recipients },
  });
}

function wholeNumberParam(request: ApiRequest, name: string): number | null {
  const value = request.query.get(name);
  if (value === null) return null;
  return /^\d{1,15}$/.test(value) ? Number(value) : Number.NaN;
}

export function getChanges(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const since = wholeNumberParam(request, 'since') ?? 0;
  if (Number.isNaN(since)) {
    return deny(400, 'INVALID_SINCE', 'since must be a non-negative integer');
  }
  const limit = wholeNumberParam(request, 'limit') ?? defaultChangePageSize;
  if (Number.isNaN(limit) || limit < 1 || limit > maxChangePageSize) {
    return deny(400, 'INVALID_LIMIT', `limit must be between 1 and ${maxChangePageSize}`);
  }
  const userId = auth.user.id;
  const page = readChanges(core.state, userId, since, limit);
  return answer({
    success: true,
    since: page.since,
    next_since: page.nextSince,
    min_change_seq: page.purgeFrontierSeq,
    purge_frontier_seq: page.purgeFrontierSeq,
    latest_change_seq: page.latestChangeSeq,
    reset_required: page.resetRequired,
    has_more: page.hasMore,
    changes: page.changes.map((change) => {
      const node = change.type === 'upsert' ? core.state.nodes.get(change.nodeId) : undefined;
      return {
        change_seq: change.changeSeq,
        type: change.type,
        node_id: change.nodeId,
        ...(node && canRead(node, userId)
          ? { encrypted_node: nodeForReader(core, node, userId, 'without-content') }
          : {}),
      };
    }),
  });
}
