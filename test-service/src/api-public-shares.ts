// Public links. The link's secret lives only in the URL's fragment: the service keeps its verifier
// (SHA-256 of the labelled secret), the subtree's node keys wrapped under a key derived from the secret
// (and the optional password), and the secret wrapped for the owner so that the owner can show the link
// again. A viewer proves the secret by sending the verifier and gets a short-lived access proof; every
// read under "/public-shares/<id>/" then carries that proof in the header "x-public-share-proof".

import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { attachmentIdParam, attachmentList, sealedObjectReply } from './api-attachments.js';
import { applyNodePatch } from './api-nodes.js';
import { permission } from './api-shares.js';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { canRead, canWrite, childrenIndex, isSelfOrAncestor, nodeWire, subtree } from './node-tree.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import type { NodeRecord, PublicShareRecord, WrappedNodeKey } from './state.js';
import {
  boolean,
  hexOf,
  isJsonObject,
  isUuidV4,
  optional,
  optionalNullable,
  readFields,
  uuidV4,
  type FieldReader,
  type JsonObject,
} from './wire.js';

export const proofHeader = 'x-public-share-proof';
const proofLifetimeMs = 60 * 60 * 1000;
const proofBytes = 32;
const maxNodeKeys = 10_000;
const linkFailureKey = (id: string) => `public-share:${id}`;

const isoTimeText: FieldReader<string> = (value, name) =>
  typeof value === 'string' && value.length <= 64 && !Number.isNaN(Date.parse(value))
    ? ok(new Date(value).toISOString())
    : refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: expected an ISO time`, { field: name });

function linkIdParam(request: ApiRequest): Outcome<string> {
  const id = request.params['id'] ?? '';
  return isUuidV4(id) ? ok(id.toLowerCase()) : refuse(404, 'PUBLIC_SHARE_NOT_FOUND', 'Public share not found');
}

const linkNotFound = () => refuse(404, 'PUBLIC_SHARE_NOT_FOUND', 'Public share not found');

/** The subtree's link copies: every node must lie under the root, each once. */
function readNodeKeys(core: ServiceCore, value: unknown, root: NodeRecord): Outcome<Record<string, WrappedNodeKey>> {
  if (!Array.isArray(value) || value.length === 0 || value.length > maxNodeKeys) {
    return refuse(400, 'VALIDATION_ERROR', `Invalid node_keys: expected 1 to ${maxNodeKeys} entries`, {
      field: 'node_keys',
    });
  }
  const keys: Record<string, WrappedNodeKey> = {};
  for (const [i, entry] of value.entries()) {
    if (!isJsonObject(entry)) return refuse(400, 'VALIDATION_ERROR', `Invalid node_keys[${i}]: expected an object`);
    const fields = readFields(entry, {
      node_id: uuidV4(),
      encrypted_node_key: hexOf(48),
      node_key_iv: hexOf(12),
      wrap_salt: hexOf(32),
    });
    if (!fields.ok) return fields;
    const f = fields.value;
    const node = core.state.nodes.get(f.node_id);
    if (!node || node.ownerUserId !== root.ownerUserId || !isSelfOrAncestor(core.state, root.nodeId, node)) {
      return refuse(400, 'VALIDATION_ERROR', `Invalid node_keys[${i}]: the node is not in the shared subtree`, {
        field: 'node_keys',
      });
    }
    if (keys[f.node_id] !== undefined) {
      return refuse(400, 'VALIDATION_ERROR', `Invalid node_keys[${i}]: duplicate node`, { field: 'node_keys' });
    }
    keys[f.node_id] = { encryptedNodeKey: f.encrypted_node_key, nodeKeyIv: f.node_key_iv, wrapSalt: f.wrap_salt };
  }
  return ok(keys);
}

function passwordSettings(requiresPassword: boolean, salt: string | null | undefined): Outcome<string | null> {
  if (requiresPassword && (salt === undefined || salt === null)) {
    return refuse(400, 'VALIDATION_ERROR', 'Invalid pwd_kdf_salt: required with a password', { field: 'pwd_kdf_salt' });
  }
  return ok(requiresPassword ? (salt ?? null) : null);
}

function ownerLinkWire(link: PublicShareRecord): JsonObject {
  return {
    public_share_id: link.publicShareId,
    root_node_id: link.rootNodeId,
    permission: link.permission,
    has_password: link.requiresPassword,
    pwd_kdf_salt: link.pwdKdfSalt,
    expires_at: link.expiresAt,
    access_count: link.accessCount,
    last_accessed_at: link.lastAccessedAt,
    created_at: link.createdAt,
    revoked_at: link.revokedAt,
    owner_secret_encrypted: link.ownerSecretEncrypted,
    owner_secret_iv: link.ownerSecretIv,
    owner_secret_wrap_salt: link.ownerSecretWrapSalt,
  };
}

export function createPublicShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    root_node_id: uuidV4(),
    permission,
    expires_at: optional(isoTimeText),
    secret_verifier: hexOf(32),
    requires_password: optional(boolean()),
    pwd_kdf_salt: optional(hexOf(16)),
    owner_secret_encrypted: hexOf(48),
    owner_secret_iv: hexOf(12),
    owner_secret_wrap_salt: hexOf(32),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const root = core.state.nodes.get(f.root_node_id);
  if (!root || !canRead(root, auth.user.id)) return deny(404, 'NODE_NOT_FOUND', 'Node not found');
  if (!canWrite(root, auth.user.id)) return deny(403, 'ACCESS_DENIED', 'Only the owner can share this node');
  const requiresPassword = f.requires_password ?? false;
  const salt = passwordSettings(requiresPassword, f.pwd_kdf_salt);
  if (!salt.ok) return refusalReply(salt.error);
  const keys = readNodeKeys(core, request.body['node_keys'], root);
  if (!keys.ok) return refusalReply(keys.error);
  const link: PublicShareRecord = {
    publicShareId: randomUUID(),
    ownerUserId: auth.user.id,
    rootNodeId: root.nodeId,
    permission: f.permission,
    requiresPassword,
    pwdKdfSalt: salt.value,
    expiresAt: f.expires_at ?? null,
    secretVerifier: f.secret_verifier,
    ownerSecretEncrypted: f.owner_secret_encrypted,
    ownerSecretIv: f.owner_secret_iv,
    ownerSecretWrapSalt: f.owner_secret_wrap_salt,
    nodeKeys: keys.value,
    accessCount: 0,
    lastAccessedAt: null,
    createdAt: isoTime(core.clock()),
    revokedAt: null,
  };
  core.state.publicShares.set(link.publicShareId, link);
  return answer(
    { success: true, public_share_id: link.publicShareId, created_at: link.createdAt, expires_at: link.expiresAt },
    201,
  );
}

/** Every link the caller made, revoked ones included, with the escrowed secret. */
export function listPublicShares(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const links = [...core.state.publicShares.values()].filter((link) => link.ownerUserId === auth.user.id);
  return answer({ success: true, public_shares: links.map(ownerLinkWire) });
}

function ownersLink(core: ServiceCore, request: ApiRequest, userId: string): Outcome<PublicShareRecord> {
  const id = linkIdParam(request);
  if (!id.ok) return id;
  const link = core.state.publicShares.get(id.value);
  return link && link.ownerUserId === userId ? ok(link) : linkNotFound();
}

function forgetProofsOf(core: ServiceCore, publicShareId: string): void {
  for (const [digest, proof] of core.linkProofs) {
    if (proof.publicShareId === publicShareId) core.linkProofs.delete(digest);
  }
}

/** Revoking again changes nothing and still succeeds. */
export function revokePublicShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const link = ownersLink(core, request, auth.user.id);
  if (!link.ok) return refusalReply(link.error);
  link.value.revokedAt ??= isoTime(core.clock());
  forgetProofsOf(core, link.value.publicShareId);
  return answer({ success: true });
}

/** Permission and expiry; a password change (`requires_password`) comes with the subtree's new link copies. */
export function updatePublicShare(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const found = ownersLink(core, request, auth.user.id);
  if (!found.ok) return refusalReply(found.error);
  const link = found.value;
  if (link.revokedAt !== null) return deny(409, 'SHARE_NOT_ACTIVE', 'This link has been revoked');
  const fields = readFields(request.body, {
    permission: optional(permission),
    expires_at: optionalNullable(isoTimeText),
    requires_password: optional(boolean()),
    pwd_kdf_salt: optionalNullable(hexOf(16)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  let keys: Record<string, WrappedNodeKey> | null = null;
  let salt: string | null = link.pwdKdfSalt;
  if (f.requires_password !== undefined) {
    const checked = passwordSettings(f.requires_password, f.pwd_kdf_salt);
    if (!checked.ok) return refusalReply(checked.error);
    salt = checked.value;
    const root = core.state.nodes.get(link.rootNodeId);
    if (!root) return refusalReply(linkNotFound().error);
    const read = readNodeKeys(core, request.body['node_keys'], root);
    if (!read.ok) return refusalReply(read.error);
    keys = read.value;
  } else if (request.body['node_keys'] !== undefined) {
    return deny(400, 'VALIDATION_ERROR', 'Invalid node_keys: only sent with requires_password', { field: 'node_keys' });
  }
  if (f.permission !== undefined) link.permission = f.permission;
  if (f.expires_at !== undefined) link.expiresAt = f.expires_at;
  if (f.requires_password !== undefined && keys !== null) {
    link.requiresPassword = f.requires_password;
    link.pwdKdfSalt = salt;
    link.nodeKeys = keys;
    // Viewers who opened the link with the old password must prove it again.
    forgetProofsOf(core, link.publicShareId);
  }
  return answer({ success: true, public_share: ownerLinkWire(link) });
}

/** A live link: known, not revoked, not expired. Revoked and unknown links answer alike. */
function liveLink(core: ServiceCore, request: ApiRequest): Outcome<PublicShareRecord> {
  const id = linkIdParam(request);
  if (!id.ok) return id;
  const link = core.state.publicShares.get(id.value);
  if (!link || link.revokedAt !== null || !core.state.nodes.has(link.rootNodeId)) return linkNotFound();
  if (link.expiresAt !== null && Date.parse(link.expiresAt) <= core.clock()) {
    return refuse(410, 'PUBLIC_SHARE_EXPIRED', 'This link has expired');
  }
  return ok(link);
}

function digestOf(proof: string): string {
  return createHash('sha256').update(proof, 'utf8').digest('hex');
}

/** A live link whose access proof came with the request. */
function provenLink(core: ServiceCore, request: ApiRequest): Outcome<PublicShareRecord> {
  const link = liveLink(core, request);
  if (!link.ok) return link;
  const header = request.headers[proofHeader];
  const presented = Array.isArray(header) ? header[0] : header;
  const proof = presented === undefined ? undefined : core.linkProofs.get(digestOf(presented));
  if (!proof || proof.publicShareId !== link.value.publicShareId || proof.expiresAt <= core.clock()) {
    return refuse(401, 'ACCESS_PROOF_INVALID', 'Open the link again to continue');
  }
  return link;
}

export function getPublicShareInfo(core: ServiceCore, request: ApiRequest): Reply {
  const found = liveLink(core, request);
  if (!found.ok) return refusalReply(found.error);
  const link = found.value;
  return answer({
    success: true,
    requires_password: link.requiresPassword,
    pwd_kdf_salt: link.pwdKdfSalt,
    permission: link.permission,
    sharer_username: core.state.users.get(link.ownerUserId)?.username ?? null,
    created_at: link.createdAt,
    expires_at: link.expiresAt,
  });
}

/** The verifier proves the secret; ten wrong ones within the window lock the link's access for a while. */
export function accessPublicShare(core: ServiceCore, request: ApiRequest): Reply {
  const found = liveLink(core, request);
  if (!found.ok) return refusalReply(found.error);
  const link = found.value;
  const fields = readFields(request.body, { secret_verifier: hexOf(32) });
  if (!fields.ok) return refusalReply(fields.error);
  const failureKey = linkFailureKey(link.publicShareId);
  if (core.failedSignIns.isBlocked(failureKey)) {
    return deny(429, 'TOO_MANY_ATTEMPTS', 'Too many attempts. Please try again later.');
  }
  const presented = Buffer.from(fields.value.secret_verifier, 'hex');
  if (!timingSafeEqual(presented, Buffer.from(link.secretVerifier, 'hex'))) {
    core.failedSignIns.recordFailure(failureKey);
    return deny(401, 'INVALID_VERIFIER', 'This link is not valid');
  }
  const now = core.clock();
  for (const [digest, old] of core.linkProofs) if (old.expiresAt <= now) core.linkProofs.delete(digest);
  const proof = randomBytes(proofBytes).toString('hex');
  const expiresAt = now + proofLifetimeMs;
  core.linkProofs.set(digestOf(proof), { publicShareId: link.publicShareId, expiresAt });
  link.accessCount += 1;
  link.lastAccessedAt = isoTime(now);
  return answer({
    success: true,
    public_share_id: link.publicShareId,
    root_node_id: link.rootNodeId,
    permission: link.permission,
    access_proof: proof,
    access_proof_expires_at: isoTime(expiresAt),
  });
}

/** A node as a link viewer gets it: the link's copy of its key, the root at the top. */
function viewerNodeWire(link: PublicShareRecord, node: NodeRecord, withContent: boolean): JsonObject {
  const key = link.nodeKeys[node.nodeId];
  return {
    ...nodeWire(node, link.ownerUserId, withContent ? 'with-content' : 'without-content'),
    parent_node_id: node.nodeId === link.rootNodeId ? null : node.parentNodeId,
    encrypted_node_key: key?.encryptedNodeKey ?? null,
    node_key_iv: key?.nodeKeyIv ?? null,
    wrap_salt: key?.wrapSalt ?? null,
    permission: link.permission,
  };
}

/** The nodes of the link's subtree that the link carries a key for, parents first. */
function linkNodes(core: ServiceCore, link: PublicShareRecord): NodeRecord[] {
  const root = core.state.nodes.get(link.rootNodeId);
  if (!root) return [];
  return subtree(childrenIndex(core.state, root.ownerUserId), root).filter(
    (n) => link.nodeKeys[n.nodeId] !== undefined,
  );
}

function linkNode(core: ServiceCore, request: ApiRequest, link: PublicShareRecord): Outcome<NodeRecord> {
  const nodeId = (request.params['nodeId'] ?? '').toLowerCase();
  const node = core.state.nodes.get(nodeId);
  if (!node || link.nodeKeys[nodeId] === undefined || !isSelfOrAncestor(core.state, link.rootNodeId, node)) {
    return refuse(404, 'NODE_NOT_FOUND', 'Node not found');
  }
  return ok(node);
}

export function getPublicTree(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  const nodes = linkNodes(core, link.value).map((node) => viewerNodeWire(link.value, node, false));
  return answer({ success: true, root_node_id: link.value.rootNodeId, nodes });
}

export function getPublicNodeKeys(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  const node = linkNode(core, request, link.value);
  if (!node.ok) return refusalReply(node.error);
  const key = link.value.nodeKeys[node.value.nodeId];
  return answer({
    success: true,
    node_id: node.value.nodeId,
    encrypted_node_key: key?.encryptedNodeKey ?? null,
    node_key_iv: key?.nodeKeyIv ?? null,
    wrap_salt: key?.wrapSalt ?? null,
  });
}

export function getPublicNodeContent(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  const node = linkNode(core, request, link.value);
  if (!node.ok) return refusalReply(node.error);
  const n = node.value;
  return answer({
    success: true,
    node_id: n.nodeId,
    content_version: n.contentVersion,
    encrypted_content: n.encryptedContent,
    content_iv: n.contentIv,
    content_size_uncompressed_bytes: n.contentSizeUncompressedBytes,
    node: viewerNodeWire(link.value, n, true),
  });
}

/** Writing through an "edit" link; `expected_version` and the uncompressed size arrive as text. */
export function updatePublicNode(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  // A link edits label, metadata and content; placing nodes stays with the owner.
  const { position: _position, content_type: _contentType, ...body } = request.body as Record<string, unknown>;
  for (const name of ['expected_version', 'content_size_uncompressed_bytes']) {
    const value = body[name];
    if (typeof value === 'string' && /^\d{1,15}$/.test(value)) body[name] = Number(value);
  }
  const editable = (): Outcome<NodeRecord> => {
    const node = linkNode(core, request, link.value);
    if (!node.ok) return node;
    return link.value.permission === 'edit' ? node : refuse(403, 'ACCESS_DENIED', 'This link does not allow changes');
  };
  return applyNodePatch(core, body, editable, (node) => viewerNodeWire(link.value, node, false));
}

/** The attachments of a node the link carries, for reading only: a link never adds, renames or deletes them. */
export function listPublicAttachments(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  const node = linkNode(core, request, link.value);
  if (!node.ok) return refusalReply(node.error);
  return answer({ success: true, attachments: attachmentList(node.value) });
}

/** One attachment's sealed object through a link, whole or one byte range, as for the owner. */
export function downloadPublicAttachment(core: ServiceCore, request: ApiRequest): Reply {
  const link = provenLink(core, request);
  if (!link.ok) return refusalReply(link.error);
  const node = linkNode(core, request, link.value);
  if (!node.ok) return refusalReply(node.error);
  const attachmentId = attachmentIdParam(request);
  if (!attachmentId.ok) return refusalReply(attachmentId.error);
  const attachment = node.value.attachments[attachmentId.value];
  if (!attachment) return deny(404, 'ATTACHMENT_NOT_FOUND', 'Attachment not found');
  return sealedObjectReply(core, attachment, request.headers.range);
}
