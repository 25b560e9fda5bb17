// The service's durable state as plain records, and its file form. Byte values stay lower-case hex
// text exactly as they cross the wire; times the client reads are ISO texts, times only the service
// compares are epoch milliseconds.

/** An identity proven at a web sign-in provider, linked to one account. */
export interface OAuthIdentity {
  provider: 'google' | 'apple';
  subject: string;
  email: string;
}

export interface UserRecord {
  id: string;
  username: string;
  email: string | null;
  firstName: string | null;
  lastName: string | null;
  isEmailVerified: boolean;
  /** "oauth" until a web sign-in account turns on password sign-in. */
  credentialMethod: 'password' | 'oauth';
  passwordSalt: string;
  /** Ed25519 public key of the password signing key; empty while password sign-in is off. */
  authPublicKey: string;
  /** Ed25519 public key of a web sign-in account's passphrase signing key; null before it was registered. */
  passphrasePublicKey: string | null;
  oauthProvider: string | null;
  identities: OAuthIdentity[];
  /** X25519 public key of the account's key pair. */
  publicKey: string;
  privateKeyEncrypted: string;
  privateKeyIv: string;
  settings: Record<string, unknown>;
  treeState: Record<string, unknown> | null;
  profileFolderNodeId: string | null;
  loginCount: number;
  lastLoginAt: string | null;
  createdAt: string;
  tosAcceptedAt: string | null;
  privacyPolicyAcceptedAt: string | null;
  marketingContactAcceptedAt: string | null;
  /** SHA-256 of the pending e-mail verification token; the token itself is never stored. */
  verificationTokenHash: string | null;
}

export interface SessionRecord {
  id: string;
  userId: string;
  /** SHA-256 of the bearer tokens: a copied state file does not hand out live sessions. */
  accessTokenHash: string;
  /** The access token replaced by the last refresh; requests still carrying it are told it expired. */
  previousAccessTokenHash: string | null;
  accessExpiresAt: number;
  refreshTokenHash: string;
  refreshExpiresAt: number;
  issuedAt: number;
  revokedAt: number | null;
}

export interface WrappedNodeKey {
  encryptedNodeKey: string;
  nodeKeyIv: string;
  wrapSalt: string;
}

/** An attached file: its encrypted name, type and size, and where its sealed bytes are. */
export interface AttachmentRecord {
  attachmentId: string;
  filenameEncrypted: string;
  filenameIv: string;
  mimeTypeEncrypted: string;
  mimeTypeIv: string;
  sizeEncrypted: string;
  sizeIv: string;
  contentIv: string;
  encryptionVersion: 1 | 2;
  chunkSize: number | null;
  /** Bytes of the sealed object in the blob store. */
  storedSize: number;
  uploadedBy: string;
  createdAt: string;
  updatedAt: string;
}

export interface NodeRecord {
  nodeId: string;
  ownerUserId: string;
  parentNodeId: string | null;
  labelEncrypted: string;
  labelIv: string;
  metaEncrypted: string;
  metaIv: string;
  contentType: string | null;
  encryptedContent: string | null;
  contentIv: string | null;
  contentSizeUncompressedBytes: number | null;
  position: number;
  createdAt: string;
  updatedAt: string;
  contentVersion: number;
  /** The node key wrapped for each user who may read the node, by user id. */
  keys: Record<string, WrappedNodeKey>;
  /** The node's attachments by id; they live and go with the node. */
  attachments: Record<string, AttachmentRecord>;
}

export type ChangeType = 'upsert' | 'deleted' | 'access_lost';

export type SharePermission = 'view' | 'edit';

/** pending: offered, not yet answered; accepted: the recipient reads the subtree; the rest are ended. */
export type ShareStatus = 'pending' | 'accepted' | 'declined' | 'left' | 'revoked';

export interface ShareRecord {
  shareId: string;
  rootNodeId: string;
  sharerUserId: string;
  recipientUserId: string;
  permission: SharePermission;
  status: ShareStatus;
  createdAt: string;
  revokedAt: string | null;
  /** Key copies for the recipient that arrived before acceptance, by node id; moved onto the nodes on accept. */
  pendingKeys: Record<string, WrappedNodeKey>;
}

export interface PublicShareRecord {
  publicShareId: string;
  ownerUserId: string;
  rootNodeId: string;
  permission: SharePermission;
  requiresPassword: boolean;
  pwdKdfSalt: string | null;
  expiresAt: string | null;
  /** SHA-256 of the link's secret with its label; the secret itself never reaches the service. */
  secretVerifier: string;
  ownerSecretEncrypted: string;
  ownerSecretIv: string;
  ownerSecretWrapSalt: string;
  /** Each node key of the subtree wrapped under the link's key, by node id. */
  nodeKeys: Record<string, WrappedNodeKey>;
  accessCount: number;
  lastAccessedAt: string | null;
  createdAt: string;
  revokedAt: string | null;
}

export interface ChangeRecord {
  changeSeq: number;
  type: ChangeType;
  nodeId: string;
}

/** One user's change log: only the newest change of each node is kept, in sequence order. */
export interface UserFeed {
  /** Map iteration follows insertion, and sequences only grow, so this is sequence order. */
  changes: Map<number, ChangeRecord>;
  sequenceByNode: Map<string, number>;
  latestChangeSeq: number;
  purgeFrontierSeq: number;
}

export interface ServiceState {
  users: Map<string, UserRecord>;
  sessions: Map<string, SessionRecord>;
  nodes: Map<string, NodeRecord>;
  feeds: Map<string, UserFeed>;
  shares: Map<string, ShareRecord>;
  publicShares: Map<string, PublicShareRecord>;
  /** The global change sequence: the last number handed to any change of any user. */
  lastChangeSeq: number;
  /** Each user's favourite nodes with the time each was added, in the order they were added. */
  favorites: Map<string, Map<string, string>>;
  /** Each user's visited nodes with the time of the last visit, oldest visit first. */
  visits: Map<string, Map<string, string>>;
}

export function emptyState(): ServiceState {
  return {
    users: new Map(),
    sessions: new Map(),
    nodes: new Map(),
    feeds: new Map(),
    shares: new Map(),
    publicShares: new Map(),
    lastChangeSeq: 0,
    favorites: new Map(),
    visits: new Map(),
  };
}

function encodeMarks(marks: Map<string, Map<string, string>>): Array<{ userId: string; nodeId: string; at: string }> {
  return [...marks.entries()].flatMap(([userId, nodes]) =>
    [...nodes.entries()].map(([nodeId, at]) => ({ userId, nodeId, at })),
  );
}

const fileFormat = 'quillmark-test-service-state';
const fileVersion = 1;

export function encodeState(state: ServiceState): string {
  return JSON.stringify({
    format: fileFormat,
    version: fileVersion,
    lastChangeSeq: state.lastChangeSeq,
    users: [...state.users.values()],
    sessions: [...state.sessions.values()],
    nodes: [...state.nodes.values()],
    feeds: [...state.feeds.entries()].map(([userId, feed]) => ({
      userId,
      latestChangeSeq: feed.latestChangeSeq,
      purgeFrontierSeq: feed.purgeFrontierSeq,
      changes: [...feed.changes.values()],
    })),
    favorites: encodeMarks(state.favorites),
    visits: encodeMarks(state.visits),
    shares: [...state.shares.values()],
    publicShares: [...state.publicShares.values()],
  });
}

export type DecodedState = { ok: true; state: ServiceState } | { ok: false; reason: string };

/** Reads a state file; anything unexpected is refused with the path of the offending member. */
export function decodeState(text: string): DecodedState {
  try {
    return { ok: true, state: readState(JSON.parse(text) as unknown) };
  } catch (error: unknown) {
    return { ok: false, reason: error instanceof Error ? error.message : String(error) };
  }
}

class StateFileError extends Error {}

type Plain = Record<string, unknown>;

function object(value: unknown, where: string): Plain {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new StateFileError(`${where}: expected an object`);
  }
  return value as Plain;
}

function array(value: unknown, where: string): unknown[] {
  if (!Array.isArray(value)) throw new StateFileError(`${where}: expected an array`);
  return value;
}

function str(o: Plain, key: string, where: string): string {
  const value = o[key];
  if (typeof value !== 'string') throw new StateFileError(`${where}.${key}: expected text`);
  return value;
}

function strOrNull(o: Plain, key: string, where: string): string | null {
  return o[key] === null ? null : str(o, key, where);
}

function num(o: Plain, key: string, where: string): number {
  const value = o[key];
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new StateFileError(`${where}.${key}: expected a number`);
  }
  return value;
}

function numOrNull(o: Plain, key: string, where: string): number | null {
  return o[key] === null ? null : num(o, key, where);
}

function bool(o: Plain, key: string, where: string): boolean {
  const value = o[key];
  if (typeof value !== 'boolean') throw new StateFileError(`${where}.${key}: expected true or false`);
  return value;
}

function objOrNull(o: Plain, key: string, where: string): Plain | null {
  return o[key] === null ? null : object(o[key], `${where}.${key}`);
}

function readState(value: unknown): ServiceState {
  const root = object(value, 'state');
  if (root['format'] !== fileFormat || root['version'] !== fileVersion) {
    throw new StateFileError('state: not a version 1 state file of this service');
  }
  const state = emptyState();
  state.lastChangeSeq = num(root, 'lastChangeSeq', 'state');
  array(root['users'], 'state.users').forEach((entry, i) => {
    const user = readUser(object(entry, `users[${i}]`), `users[${i}]`);
    state.users.set(user.id, user);
  });
  array(root['sessions'], 'state.sessions').forEach((entry, i) => {
    const session = readSession(object(entry, `sessions[${i}]`), `sessions[${i}]`);
    state.sessions.set(session.id, session);
  });
  array(root['nodes'], 'state.nodes').forEach((entry, i) => {
    const node = readNode(object(entry, `nodes[${i}]`), `nodes[${i}]`);
    state.nodes.set(node.nodeId, node);
  });
  array(root['feeds'], 'state.feeds').forEach((entry, i) => {
    const where = `feeds[${i}]`;
    const o = object(entry, where);
    const feed: UserFeed = {
      changes: new Map(),
      sequenceByNode: new Map(),
      latestChangeSeq: num(o, 'latestChangeSeq', where),
      purgeFrontierSeq: num(o, 'purgeFrontierSeq', where),
    };
    array(o['changes'], `${where}.changes`).forEach((c, j) => {
      const cw = `${where}.changes[${j}]`;
      const co = object(c, cw);
      const type = str(co, 'type', cw);
      if (type !== 'upsert' && type !== 'deleted' && type !== 'access_lost')
        throw new StateFileError(`${cw}.type: unknown change type`);
      const change: ChangeRecord = { changeSeq: num(co, 'changeSeq', cw), type, nodeId: str(co, 'nodeId', cw) };
      feed.changes.set(change.changeSeq, change);
      feed.sequenceByNode.set(change.nodeId, change.changeSeq);
    });
    state.feeds.set(str(o, 'userId', where), feed);
  });
  readMarks(root, 'favorites', state.favorites);
  readMarks(root, 'visits', state.visits);
  // Files written before sharing existed have neither list.
  array(root['shares'] ?? [], 'state.shares').forEach((entry, i) => {
    const share = readShare(object(entry, `shares[${i}]`), `shares[${i}]`);
    state.shares.set(share.shareId, share);
  });
  array(root['publicShares'] ?? [], 'state.publicShares').forEach((entry, i) => {
    const link = readPublicShare(object(entry, `publicShares[${i}]`), `publicShares[${i}]`);
    state.publicShares.set(link.publicShareId, link);
  });
  return state;
}

function oneOf<T extends string>(o: Plain, key: string, where: string, allowed: readonly T[]): T {
  const value = str(o, key, where);
  if (!(allowed as readonly string[]).includes(value)) throw new StateFileError(`${where}.${key}: unknown value`);
  return value as T;
}

function readWrappedKeys(value: unknown, where: string): Record<string, WrappedNodeKey> {
  const keys: Record<string, WrappedNodeKey> = {};
  for (const [id, entry] of Object.entries(object(value, where))) {
    const kw = `${where}.${id}`;
    const k = object(entry, kw);
    keys[id] = {
      encryptedNodeKey: str(k, 'encryptedNodeKey', kw),
      nodeKeyIv: str(k, 'nodeKeyIv', kw),
      wrapSalt: str(k, 'wrapSalt', kw),
    };
  }
  return keys;
}

const permissions = ['view', 'edit'] as const;

function readShare(o: Plain, where: string): ShareRecord {
  return {
    shareId: str(o, 'shareId', where),
    rootNodeId: str(o, 'rootNodeId', where),
    sharerUserId: str(o, 'sharerUserId', where),
    recipientUserId: str(o, 'recipientUserId', where),
    permission: oneOf(o, 'permission', where, permissions),
    status: oneOf(o, 'status', where, ['pending', 'accepted', 'declined', 'left', 'revoked'] as const),
    createdAt: str(o, 'createdAt', where),
    revokedAt: strOrNull(o, 'revokedAt', where),
    pendingKeys: readWrappedKeys(o['pendingKeys'], `${where}.pendingKeys`),
  };
}

function readPublicShare(o: Plain, where: string): PublicShareRecord {
  return {
    publicShareId: str(o, 'publicShareId', where),
    ownerUserId: str(o, 'ownerUserId', where),
    rootNodeId: str(o, 'rootNodeId', where),
    permission: oneOf(o, 'permission', where, permissions),
    requiresPassword: bool(o, 'requiresPassword', where),
    pwdKdfSalt: strOrNull(o, 'pwdKdfSalt', where),
    expiresAt: strOrNull(o, 'expiresAt', where),
    secretVerifier: str(o, 'secretVerifier', where),
    ownerSecretEncrypted: str(o, 'ownerSecretEncrypted', where),
    ownerSecretIv: str(o, 'ownerSecretIv', where),
    ownerSecretWrapSalt: str(o, 'ownerSecretWrapSalt', where),
    nodeKeys: readWrappedKeys(o['nodeKeys'], `${where}.nodeKeys`),
    accessCount: num(o, 'accessCount', where),
    lastAccessedAt: strOrNull(o, 'lastAccessedAt', where),
    createdAt: str(o, 'createdAt', where),
    revokedAt: strOrNull(o, 'revokedAt', where),
  };
}

/** Favourites and visits came after the first state files; a file without them has none. */
function readMarks(root: Plain, key: string, into: Map<string, Map<string, string>>): void {
  if (root[key] === undefined) return;
  array(root[key], `state.${key}`).forEach((entry, i) => {
    const where = `${key}[${i}]`;
    const o = object(entry, where);
    const userId = str(o, 'userId', where);
    const marks = into.get(userId) ?? new Map<string, string>();
    marks.set(str(o, 'nodeId', where), str(o, 'at', where));
    into.set(userId, marks);
  });
}

function readAttachment(o: Plain, where: string): AttachmentRecord {
  const version = num(o, 'encryptionVersion', where);
  if (version !== 1 && version !== 2) throw new StateFileError(`${where}.encryptionVersion: expected 1 or 2`);
  return {
    attachmentId: str(o, 'attachmentId', where),
    filenameEncrypted: str(o, 'filenameEncrypted', where),
    filenameIv: str(o, 'filenameIv', where),
    mimeTypeEncrypted: str(o, 'mimeTypeEncrypted', where),
    mimeTypeIv: str(o, 'mimeTypeIv', where),
    sizeEncrypted: str(o, 'sizeEncrypted', where),
    sizeIv: str(o, 'sizeIv', where),
    contentIv: str(o, 'contentIv', where),
    encryptionVersion: version,
    chunkSize: numOrNull(o, 'chunkSize', where),
    storedSize: num(o, 'storedSize', where),
    uploadedBy: str(o, 'uploadedBy', where),
    createdAt: str(o, 'createdAt', where),
    updatedAt: str(o, 'updatedAt', where),
  };
}

function readUser(o: Plain, where: string): UserRecord {
  const method = oneOf(o, 'credentialMethod', where, ['password', 'oauth'] as const);
  // Files written before web sign-in existed have none of its members.
  const identities = array(o['identities'] ?? [], `${where}.identities`).map((entry, i) => {
    const iw = `${where}.identities[${i}]`;
    const identity = object(entry, iw);
    return {
      provider: oneOf(identity, 'provider', iw, ['google', 'apple'] as const),
      subject: str(identity, 'subject', iw),
      email: str(identity, 'email', iw),
    };
  });
  return {
    id: str(o, 'id', where),
    username: str(o, 'username', where),
    email: strOrNull(o, 'email', where),
    firstName: strOrNull(o, 'firstName', where),
    lastName: strOrNull(o, 'lastName', where),
    isEmailVerified: bool(o, 'isEmailVerified', where),
    credentialMethod: method,
    passwordSalt: str(o, 'passwordSalt', where),
    authPublicKey: str(o, 'authPublicKey', where),
    passphrasePublicKey: o['passphrasePublicKey'] === undefined ? null : strOrNull(o, 'passphrasePublicKey', where),
    oauthProvider: o['oauthProvider'] === undefined ? null : strOrNull(o, 'oauthProvider', where),
    identities,
    publicKey: str(o, 'publicKey', where),
    privateKeyEncrypted: str(o, 'privateKeyEncrypted', where),
    privateKeyIv: str(o, 'privateKeyIv', where),
    settings: object(o['settings'], `${where}.settings`),
    treeState: objOrNull(o, 'treeState', where),
    profileFolderNodeId: strOrNull(o, 'profileFolderNodeId', where),
    loginCount: num(o, 'loginCount', where),
    lastLoginAt: strOrNull(o, 'lastLoginAt', where),
    createdAt: str(o, 'createdAt', where),
    tosAcceptedAt: strOrNull(o, 'tosAcceptedAt', where),
    privacyPolicyAcceptedAt: strOrNull(o, 'privacyPolicyAcceptedAt', where),
    marketingContactAcceptedAt: strOrNull(o, 'marketingContactAcceptedAt', where),
    verificationTokenHash: strOrNull(o, 'verificationTokenHash', where),
  };
}

function readSession(o: Plain, where: string): SessionRecord {
  return {
    id: str(o, 'id', where),
    userId: str(o, 'userId', where),
    accessTokenHash: str(o, 'accessTokenHash', where),
    previousAccessTokenHash: strOrNull(o, 'previousAccessTokenHash', where),
    accessExpiresAt: num(o, 'accessExpiresAt', where),
    refreshTokenHash: str(o, 'refreshTokenHash', where),
    refreshExpiresAt: num(o, 'refreshExpiresAt', where),
    issuedAt: num(o, 'issuedAt', where),
    revokedAt: numOrNull(o, 'revokedAt', where),
  };
}

function readNode(o: Plain, where: string): NodeRecord {
  const keys = readWrappedKeys(o['keys'], `${where}.keys`);
  const attachments: Record<string, AttachmentRecord> = {};
  // Files written before attachments existed have none.
  const attachmentsObject = o['attachments'] === undefined ? {} : object(o['attachments'], `${where}.attachments`);
  for (const [attachmentId, entry] of Object.entries(attachmentsObject)) {
    const aw = `${where}.attachments.${attachmentId}`;
    attachments[attachmentId] = readAttachment(object(entry, aw), aw);
  }
  return {
    nodeId: str(o, 'nodeId', where),
    ownerUserId: str(o, 'ownerUserId', where),
    parentNodeId: strOrNull(o, 'parentNodeId', where),
    labelEncrypted: str(o, 'labelEncrypted', where),
    labelIv: str(o, 'labelIv', where),
    metaEncrypted: str(o, 'metaEncrypted', where),
    metaIv: str(o, 'metaIv', where),
    contentType: strOrNull(o, 'contentType', where),
    encryptedContent: strOrNull(o, 'encryptedContent', where),
    contentIv: strOrNull(o, 'contentIv', where),
    contentSizeUncompressedBytes: numOrNull(o, 'contentSizeUncompressedBytes', where),
    position: num(o, 'position', where),
    createdAt: str(o, 'createdAt', where),
    updatedAt: str(o, 'updatedAt', where),
    contentVersion: num(o, 'contentVersion', where),
    keys,
    attachments,
  };
}
