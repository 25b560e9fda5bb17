// Sharing a subtree with another account. The owner offers a share (pending) and posts the subtree's
// node keys wrapped for the recipient; the recipient accepts (the subtree joins their tree and feed as
// "upsert"), declines, or later leaves; the owner may revoke. Leaving and revoking reach the member's
// feed as "access_lost". Only the owner shares, places, moves and deletes; a member changes label,
// metadata and content through an "edit" share and nothing through a "view" share.

import { randomUUID } from 'node:crypto';
import { recordChange } from './change-feed.js';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { canRead, canWrite, childrenIndex, isSelfOrAncestor, subtree } from './node-tree.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import { dropUncoveredMemberKeys, isActive, sharesCovering } from './share-access.js';
import type { NodeRecord, ShareRecord, SharePermission, WrappedNodeKey } from './state.js';
import { findUserByUsername } from './users.js';
import { hexOf, isJsonObject, isUuidV4, optional, readFields, text, uuidV4, type FieldReader } from './wire.js';

const ivBytes = 12;
const wrappedNodeKeyBytes = 48;
const wrapSaltBytes = 32;
const maxBatchEntries = 10_000;

export const permission: FieldReader<SharePermission> = (value, name) =>
  value === 'view' || value === 'edit'
    ? ok(value)
    : refuse(400, 'VALIDATION_ERROR', 'Permission must be "view" or "edit"', { field: name });

function shareIdParam(request: ApiRequest): Outcome<string> {
  const id = request.params['id'] ?? '';
  return isUuidV4(id) ? ok(id.toLowerCase()) : refuse(400, 'INVALID_SHARE_ID', 'Invalid share ID format');
}

const shareNotFound = () => refuse(404, 'SHARE_NOT_FOUND', 'Share not found');

/** A share seen by its sharer or its recipient; anyone else is told it does not exist. */
function shareOfParticipant(core: ServiceCore, request: ApiRequest, userId: string): Outcome<ShareRecord> {
  const id = shareIdParam(request);
  if (!id.ok) return id;
  const share = core.state.shares.get(id.value);
  if (!share || (share.sharerUserId !== userId && share.recipientUserId !== userId)) return shareNotFound();
  return ok(share);
}

function shareEntry(core: ServiceCore, share: ShareRecord): Record<string, unknown> {
  return {
    share_id: share.shareId,
    root_node_id: share.rootNodeId,
    sharer_user_id: share.sharerUserId,
    sharer_username: core.state.users.get(share.sharerUserId)?.username ?? null,
    recipient_user_id: share.recipientUserId,
    recipient_username: core.state.users.get(share.recipientUserId)?.username ?? null,
    permission: share.permission,
    status: share.status,
    created_at: share.createdAt,
    revoked_at: share.revokedAt,
  };
}

/** The subtree under the share's root, parents first, in its owner's order. */
function sharedNodes(core: ServiceCore, share: ShareRecord): NodeRecord[] {
  const root = core.state.nodes.get(share.rootNodeId);
  return root ? subtree(childrenIndex(core.state, root.ownerUserId), root) : [];
}

export function createShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    root_node_id: uuidV4(),
    recipient_username: text(64),
    permission,
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const root = core.state.nodes.get(f.root_node_id);
  if (!root || !canRead(root, auth.user.id)) return deny(404, 'NODE_NOT_FOUND', 'Node not found');
  if (!canWrite(root, auth.user.id)) return deny(403, 'ACCESS_DENIED', 'Only the owner can share this node');
  const recipient = findUserByUsername(core.state, f.recipient_username);
  if (!recipient) return deny(404, 'USER_NOT_FOUND', 'User not found');
  if (recipient.id === auth.user.id) return deny(400, 'CANNOT_SHARE_WITH_SELF', 'You cannot share with yourself');
  for (const share of core.state.shares.values()) {
    if (share.rootNodeId === root.nodeId && share.recipientUserId === recipient.id && isActive(share)) {
      return deny(409, 'SHARE_EXISTS', 'A share with this user already exists');
    }
  }
  const share: ShareRecord = {
    shareId: randomUUID(),
    rootNodeId: root.nodeId,
    sharerUserId: auth.user.id,
    recipientUserId: recipient.id,
    permission: f.permission,
    status: 'pending',
    createdAt: isoTime(core.clock()),
    revokedAt: null,
    pendingKeys: {},
  };
  core.state.shares.set(share.shareId, share);
  return answer(
    { success: true, share_id: share.shareId, recipient_user_id: recipient.id, share: shareEntry(core, share) },
    201,
  );
}

interface BatchEntry {
  readonly node: NodeRecord;
  readonly recipientUserId: string;
  readonly key: WrappedNodeKey;
}

function readBatchEntry(core: ServiceCore, value: unknown, userId: string, i: number): Outcome<BatchEntry> {
  const where = `node_keys[${i}]`;
  if (!isJsonObject(value)) return refuse(400, 'VALIDATION_ERROR', `Invalid ${where}: expected an object`);
  const fields = readFields(value, {
    node_id: uuidV4(),
    recipient_user_id: uuidV4(),
    encrypted_node_key: hexOf(wrappedNodeKeyBytes),
    node_key_iv: hexOf(ivBytes),
    wrap_salt: hexOf(wrapSaltBytes),
    share_id: uuidV4(),
  });
  if (!fields.ok) return fields;
  const f = fields.value;
  const node = core.state.nodes.get(f.node_id);
  if (!node || !canRead(node, userId)) return refuse(404, 'NODE_NOT_FOUND', `Node not found: ${f.node_id}`);
  if (!canWrite(node, userId)) return refuse(403, 'ACCESS_DENIED', 'Only the owner hands out node keys');
  const share = core.state.shares.get(f.share_id);
  if (
    !share ||
    share.sharerUserId !== userId ||
    !isActive(share) ||
    !isSelfOrAncestor(core.state, share.rootNodeId, node)
  ) {
    return refuse(404, 'SHARE_NOT_FOUND', `No active share of yours covers node ${f.node_id}`);
  }
  const member = sharesCovering(core.state, node).some((s) => s.recipientUserId === f.recipient_user_id);
  if (!member || f.recipient_user_id === node.ownerUserId) {
    return refuse(400, 'VALIDATION_ERROR', `Invalid ${where}: the recipient is not a member of a share of this node`, {
      field: 'recipient_user_id',
    });
  }
  return ok({
    node,
    recipientUserId: f.recipient_user_id,
    key: { encryptedNodeKey: f.encrypted_node_key, nodeKeyIv: f.node_key_iv, wrapSalt: f.wrap_salt },
  });
}

/**
 * Key copies for members, all or none. A copy replaces an earlier one for the same node and member. A member who
 * already reads the subtree gets the copy at once (and the node in their feed); a pending member's copy waits in
 * the share until acceptance.
 */
export function postShareKeys(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const list = request.body['node_keys'];
  if (!Array.isArray(list) || list.length === 0 || list.length > maxBatchEntries) {
    return deny(400, 'VALIDATION_ERROR', `Invalid node_keys: expected 1 to ${maxBatchEntries} entries`, {
      field: 'node_keys',
    });
  }
  const entries: BatchEntry[] = [];
  for (const [i, value] of list.entries()) {
    const entry = readBatchEntry(core, value, auth.user.id, i);
    if (!entry.ok) return refusalReply(entry.error);
    entries.push(entry.value);
  }
  for (const { node, recipientUserId, key } of entries) {
    const covering = sharesCovering(core.state, node).filter((s) => s.recipientUserId === recipientUserId);
    if (covering.some((s) => s.status === 'accepted')) {
      node.keys[recipientUserId] = { ...key };
      recordChange(core, [recipientUserId], 'upsert', node.nodeId);
    }
    for (const share of covering) if (share.status === 'pending') share.pendingKeys[node.nodeId] = { ...key };
  }
  return answer({ success: true, count: entries.length });
}

export function listNodeShares(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const id = request.params['id'] ?? '';
  if (!isUuidV4(id)) return deny(400, 'INVALID_NODE_ID', 'Invalid node ID format (must be UUID v4)');
  const node = core.state.nodes.get(id.toLowerCase());
  if (!node || !canRead(node, auth.user.id)) return deny(404, 'NODE_NOT_FOUND', 'Node not found');
  const shares = [...core.state.shares.values()]
    .filter((share) => share.rootNodeId === node.nodeId)
    .filter((share) => canWrite(node, auth.user.id) || share.recipientUserId === auth.user.id)
    .map((share) => ({ ...shareEntry(core, share), recipient_has_access: share.status === 'accepted' }));
  return answer({ success: true, shares });
}

/** Every share the caller made or received, in every state. */
export function listAllShares(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const shares = [...core.state.shares.values()]
    .filter((share) => share.sharerUserId === auth.user.id || share.recipientUserId === auth.user.id)
    .map((share) => shareEntry(core, share));
  return answer({ success: true, shares });
}

export function listReceivedShares(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const shares = [...core.state.shares.values()]
    .filter((share) => share.recipientUserId === auth.user.id && share.status === 'accepted')
    .map((share) => shareEntry(core, share));
  return answer({ success: true, shares });
}

/** Offers waiting for the caller, with the root's encrypted label and metadata and its key wrapped for them. */
export function listPendingShares(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const shares = [];
  for (const share of core.state.shares.values()) {
    if (share.recipientUserId !== auth.user.id || share.status !== 'pending') continue;
    const root = core.state.nodes.get(share.rootNodeId);
    const sharer = core.state.users.get(share.sharerUserId);
    if (!root || !sharer) continue;
    const key = share.pendingKeys[root.nodeId];
    shares.push({
      ...shareEntry(core, share),
      sharer_first_name: sharer.firstName,
      sharer_last_name: sharer.lastName,
      root_label_encrypted: root.labelEncrypted,
      root_label_iv: root.labelIv,
      root_meta_encrypted: root.metaEncrypted,
      root_meta_iv: root.metaIv,
      encrypted_node_key: key?.encryptedNodeKey ?? null,
      node_key_iv: key?.nodeKeyIv ?? null,
      wrap_salt: key?.wrapSalt ?? null,
      sharer_public_key: sharer.publicKey,
    });
  }
  return answer({ success: true, shares });
}

/** The members of the share's folder: the recipients of its pending and accepted shares. */
export function listShareRecipients(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = shareOfParticipant(core, request, auth.user.id);
  if (!found.ok) return refusalReply(found.error);
  const recipients = [...core.state.shares.values()]
    .filter((share) => share.rootNodeId === found.value.rootNodeId && isActive(share))
    .map((share) => ({
      recipient_user_id: share.recipientUserId,
      recipient_username: core.state.users.get(share.recipientUserId)?.username ?? null,
      permission: share.permission,
    }));
  return answer({ success: true, recipients });
}

/** Ends a share: the member's copies go (unless another accepted share still covers a node) and they are told. */
function endShare(core: ServiceCore, share: ShareRecord, status: 'revoked' | 'left' | 'declined'): void {
  const wasAccepted = share.status === 'accepted';
  share.status = status;
  share.pendingKeys = {};
  if (status !== 'declined') share.revokedAt = isoTime(core.clock());
  if (!wasAccepted) return;
  const nodes = sharedNodes(core, share);
  const lost = dropUncoveredMemberKeys(core.state, nodes).filter((pair) => pair.userId === share.recipientUserId);
  for (const { node } of lost.reverse()) recordChange(core, [share.recipientUserId], 'access_lost', node.nodeId);
}

/** The member's view of the subtree changed: each node they read is logged again for them. */
function republishToMember(core: ServiceCore, share: ShareRecord): void {
  for (const node of sharedNodes(core, share)) {
    if (canRead(node, share.recipientUserId)) recordChange(core, [share.recipientUserId], 'upsert', node.nodeId);
  }
}

/** The sharer revokes (`revoked_at`) or changes the permission; both only while the share is active. */
export function updateShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = shareOfParticipant(core, request, auth.user.id);
  if (!found.ok) return refusalReply(found.error);
  const share = found.value;
  if (share.sharerUserId !== auth.user.id) return deny(403, 'ACCESS_DENIED', 'Only the sharer changes a share');
  const fields = readFields(request.body, { revoked_at: optional(text(64)), permission: optional(permission) });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  if (f.revoked_at === undefined && f.permission === undefined)
    return deny(400, 'NOTHING_TO_UPDATE', 'Nothing to update');
  if (f.revoked_at !== undefined && Number.isNaN(Date.parse(f.revoked_at))) {
    return deny(400, 'VALIDATION_ERROR', 'Invalid revoked_at: expected an ISO time', { field: 'revoked_at' });
  }
  if (!isActive(share)) return deny(409, 'SHARE_NOT_ACTIVE', 'This share has already ended');
  if (f.revoked_at !== undefined) {
    endShare(core, share, 'revoked');
  } else if (f.permission !== undefined && f.permission !== share.permission) {
    share.permission = f.permission;
    if (share.status === 'accepted') republishToMember(core, share);
  }
  return answer({ success: true, share: shareEntry(core, share) });
}

function recipientsShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Outcome<ShareRecord> {
  const found = shareOfParticipant(core, request, auth.user.id);
  if (!found.ok) return found;
  return found.value.recipientUserId === auth.user.id ? found : shareNotFound();
}

export function acceptShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = recipientsShare(core, request, auth);
  if (!found.ok) return refusalReply(found.error);
  const share = found.value;
  if (share.status !== 'pending') return deny(409, 'SHARE_NOT_PENDING', 'This share is not waiting for an answer');
  share.status = 'accepted';
  for (const node of sharedNodes(core, share)) {
    const key = share.pendingKeys[node.nodeId];
    if (key) node.keys[share.recipientUserId] = key;
  }
  share.pendingKeys = {};
  republishToMember(core, share);
  return answer({ success: true, share: shareEntry(core, share) });
}

export function declineShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = recipientsShare(core, request, auth);
  if (!found.ok) return refusalReply(found.error);
  if (found.value.status !== 'pending')
    return deny(409, 'SHARE_NOT_PENDING', 'This share is not waiting for an answer');
  endShare(core, found.value, 'declined');
  return answer({ success: true });
}

export function leaveShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = recipientsShare(core, request, auth);
  if (!found.ok) return refusalReply(found.error);
  if (found.value.status !== 'accepted') return deny(409, 'SHARE_NOT_ACTIVE', 'This share is not active');
  endShare(core, found.value, 'left');
  return answer({ success: true });
}
