// Sharing a subtree with another account. Every node key of the subtree is unwrapped from the owner's copy and
// wrapped again for the recipient's X25519 public key; the service keeps one copy per recipient and node and the
// recipient unwraps with the owner's public key. All copies are made before the share exists, so a node that
// cannot be read leaves no share behind that the recipient could never open.

import type { ClientCrypto } from '../crypto/client-crypto';
import type { SessionStore } from '../account/session-store';
import { validateUsername } from '../account/validators';
import { openMetadata, openText, wrapOf } from '../nodes/node-sealing';
import type { NodeMetadata } from '../nodes/node-validators';
import { validateNodeId } from '../nodes/node-validators';
import { decodeWireNode, type WireNode } from '../nodes/wire-node';
import { bytesToHex, hexToBytes, isHexText } from '../transport/bytes';
import { zeroOut } from '../crypto/secrets';
import {
  answer,
  array,
  ignoredAnswer,
  isJsonObject,
  listAt,
  nullable,
  nullableTextAt,
  object,
  objectAt,
  optionalText,
  text,
  textAt,
  type AnswerDecoder,
} from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError, isAPIError } from '../transport/errors';
import type { ApiTransport } from '../transport/transport';

export type SharePermission = 'view' | 'edit';

export const NOT_AUTHENTICATED_MESSAGE = 'Must be authenticated to perform this operation';
const PUBLIC_KEY_LENGTH = 32;

export function validatePermission(permission: unknown): asserts permission is SharePermission {
  if (permission !== 'view' && permission !== 'edit') throw new Error('Permission must be "view" or "edit"');
}

export interface ShareEntry {
  readonly shareId: string;
  readonly rootNodeId: string;
  readonly sharerUserId: string;
  readonly sharerUsername: string | null;
  readonly recipientUserId: string;
  readonly recipientUsername: string | null;
  readonly permission: string;
  readonly status: string;
  readonly createdAt: string;
  readonly revokedAt: string | null;
  /** Only in the list of one node's shares. */
  readonly recipientHasAccess?: boolean;
}

export interface ShareResult {
  readonly shareId: string;
  readonly rootNodeId: string;
  readonly recipientUserId: string;
  readonly recipientUsername: string;
  readonly permission: SharePermission;
  readonly createdAt: string;
  readonly nodesShared: number;
}

export interface ShareRecipient {
  readonly recipientUserId: string;
  readonly recipientUsername: string;
  readonly permission: string;
}

export interface SharedAncestor {
  readonly ancestorNodeId: string;
  readonly shareId: string;
  readonly recipients: ReadonlyArray<{ readonly recipientUserId: string; readonly publicKey: string }>;
}

export interface PendingShare {
  readonly shareId: string;
  readonly rootNodeId: string;
  readonly sharerUserId: string;
  readonly sharerUsername: string | null;
  readonly sharerFirstName: string | null;
  readonly sharerLastName: string | null;
  readonly permission: string;
  readonly createdAt: string;
  readonly rootLabelEncrypted?: string;
  readonly rootLabelIv?: string;
  readonly rootMetaEncrypted?: string;
  readonly rootMetaIv?: string;
  readonly encryptedNodeKey?: string;
  readonly nodeKeyIv?: string;
  readonly wrapSalt?: string;
  readonly sharerPublicKey?: string;
}

export interface DecryptedPendingShare {
  readonly shareId: string;
  readonly rootNodeId: string;
  readonly sharerUserId: string;
  readonly sharerUsername: string | null;
  readonly sharerFirstName: string | null;
  readonly sharerLastName: string | null;
  readonly permission: string;
  readonly createdAt: string;
  readonly label: string;
  readonly metadata: NodeMetadata;
}

export interface SharesApiDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  readonly session: SessionStore;
  readonly now: () => Date;
  readonly logToConsole: () => boolean;
}

interface SessionKeys {
  readonly userId: string;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
}

interface KeyCopy {
  readonly nodeId: string;
  readonly encryptedNodeKey: string;
  readonly nodeKeyIv: string;
  readonly wrapSalt: string;
}

function shareEntryOf(value: unknown): ShareEntry {
  const what = 'share entry';
  const entry = objectAt(value, what);
  return {
    shareId: textAt(entry, 'shareId', what),
    rootNodeId: textAt(entry, 'rootNodeId', what),
    sharerUserId: textAt(entry, 'sharerUserId', what),
    sharerUsername: nullableTextAt(entry, 'sharerUsername', what),
    recipientUserId: textAt(entry, 'recipientUserId', what),
    recipientUsername: nullableTextAt(entry, 'recipientUsername', what),
    permission: textAt(entry, 'permission', what),
    status: textAt(entry, 'status', what),
    createdAt: textAt(entry, 'createdAt', what),
    revokedAt: nullableTextAt(entry, 'revokedAt', what),
    ...(typeof entry['recipientHasAccess'] === 'boolean' ? { recipientHasAccess: entry['recipientHasAccess'] } : {}),
  };
}

function sharesOf(answer: unknown): ShareEntry[] {
  return listAt(objectAt(answer, 'shares answer'), 'shares', 'shares answer').map(shareEntryOf);
}

function pendingShareOf(value: unknown): PendingShare {
  const what = 'pending share';
  const entry = objectAt(value, what);
  const optional: Record<string, string> = {};
  for (const key of [
    'rootLabelEncrypted',
    'rootLabelIv',
    'rootMetaEncrypted',
    'rootMetaIv',
    'encryptedNodeKey',
    'nodeKeyIv',
    'wrapSalt',
    'sharerPublicKey',
  ]) {
    const text = optionalText(entry, key);
    if (text !== undefined) optional[key] = text;
  }
  return {
    shareId: textAt(entry, 'shareId', what),
    rootNodeId: textAt(entry, 'rootNodeId', what),
    sharerUserId: textAt(entry, 'sharerUserId', what),
    sharerUsername: nullableTextAt(entry, 'sharerUsername', what),
    sharerFirstName: nullableTextAt(entry, 'sharerFirstName', what),
    sharerLastName: nullableTextAt(entry, 'sharerLastName', what),
    permission: textAt(entry, 'permission', what),
    createdAt: textAt(entry, 'createdAt', what),
    ...optional,
  };
}

const createdShareAnswer = answer('share answer', object({ shareId: text, recipientUserId: text }));

function recipientsAnswer(answer: unknown): ShareRecipient[] {
  const recipients = isJsonObject(answer) ? answer['recipients'] : undefined;
  if (!Array.isArray(recipients)) throw new Error('Invalid recipients response structure');
  return recipients.map((value: unknown) => {
    const entry = isJsonObject(value) ? value : {};
    const recipientUserId = optionalText(entry, 'recipientUserId');
    const recipientUsername = optionalText(entry, 'recipientUsername');
    if (recipientUserId === undefined || recipientUsername === undefined) {
      throw new Error('Invalid recipient data: missing userId or username');
    }
    return { recipientUserId, recipientUsername, permission: optionalText(entry, 'permission') ?? 'view' };
  });
}

const sharedAncestorAnswer = answer(
  'ancestor answer',
  object({
    sharedAncestor: nullable(
      object({
        ancestorNodeId: text,
        shareId: text,
        recipients: array(object({ recipientUserId: text, publicKey: text })),
      }),
    ),
  }),
);

const pendingSharesAnswer = answer('pending shares answer', object({ shares: array(pendingShareOf) }));

const subtreeAnswer = answer('tree answer', object({ nodes: array(decodeWireNode) }));

/** A user's public key, read for `who`. */
export function publicKeyAnswer(who: string): AnswerDecoder<Uint8Array> {
  return (value) => publicKeyOfAnswer(value, who);
}

/** A recipient's public key as the service gives it: 32 bytes of hex. */
function publicKeyOfAnswer(answer: unknown, who: string): Uint8Array {
  const text = optionalText(objectAt(answer, 'public key answer'), 'publicKey');
  const key = isHexText(text) ? hexToBytes(text) : null;
  if (key === null || key.length !== PUBLIC_KEY_LENGTH) {
    throw new QuillmarkCryptoError(`The public key of ${who} is not usable`, 'fetchPublicKey');
  }
  return key;
}

export class SharesApi {
  private readonly deps: SharesApiDependencies;

  constructor(deps: SharesApiDependencies) {
    this.deps = deps;
  }

  /**
   * Shares the subtree under `rootNodeId` with `recipientUsername`. Every node key is re-wrapped first; only then
   * is the share created and the one batch of copies posted. A batch the service refuses revokes the new share.
   */
  async shareNode(rootNodeId: string, recipientUsername: string, permission: SharePermission): Promise<ShareResult> {
    validateNodeId(rootNodeId);
    validateUsername(recipientUsername);
    validatePermission(permission);
    const keys = this.requireSession();
    const { transport } = this.deps;
    try {
      const recipientKey = await transport.get(
        `/users/${encodeURIComponent(recipientUsername)}/public-key`,
        publicKeyAnswer(recipientUsername),
      );
      const copies = await this.copiesFor(rootNodeId, keys, recipientKey);
      const { shareId, recipientUserId } = await transport.post('/shares', createdShareAnswer, {
        rootNodeId,
        recipientUsername,
        permission,
      });
      try {
        await transport.post('/nodes/share/batch', ignoredAnswer, {
          nodeKeys: copies.map((copy) => ({ ...copy, recipientUserId, shareId })),
        });
      } catch (error: unknown) {
        await this.revokeQuietly(shareId);
        throw error;
      }
      return {
        shareId,
        rootNodeId,
        recipientUserId,
        recipientUsername,
        permission,
        createdAt: this.deps.now().toISOString(),
        nodesShared: copies.length,
      };
    } catch (error: unknown) {
      if (error instanceof QuillmarkAPIError || error instanceof QuillmarkCryptoError) throw error;
      throw new QuillmarkAPIError('Failed to share node', 'SHARE_FAILED', 500, {
        cause: error instanceof Error ? error.message : String(error),
      });
    }
  }

  async listShares(nodeId: string): Promise<ShareEntry[]> {
    validateNodeId(nodeId);
    this.requireSession();
    return this.deps.transport.get(`/nodes/${nodeId}/shares`, sharesOf);
  }

  async getRecipientsByShareId(shareId: string): Promise<ShareRecipient[]> {
    validateNodeId(shareId);
    this.requireSession();
    return this.deps.transport.get(`/shares/${shareId}/recipients`, recipientsAnswer);
  }

  async getSharedAncestor(nodeId: string): Promise<SharedAncestor | null> {
    validateNodeId(nodeId);
    this.requireSession();
    const answer = await this.deps.transport.get(`/nodes/${nodeId}/shared-ancestor`, sharedAncestorAnswer);
    return answer.sharedAncestor;
  }

  /** Ends a share. Keys are not rotated: what the member already read stays readable to them. */
  async revokeShare(shareId: string, rotateKeys = false): Promise<void> {
    validateNodeId(shareId);
    this.requireSession();
    if (rotateKeys && this.deps.logToConsole()) console.log('Key rotation not yet implemented');
    try {
      await this.deps.transport.patch(`/shares/${shareId}`, ignoredAnswer, {
        revokedAt: this.deps.now().toISOString(),
      });
    } catch (error: unknown) {
      if (isAPIError(error)) throw error;
      throw new QuillmarkAPIError('Failed to revoke share', 'REVOKE_FAILED', 500, {
        cause: error instanceof Error ? error.message : String(error),
      });
    }
  }

  async updateSharePermission(shareId: string, permission: SharePermission): Promise<void> {
    validateNodeId(shareId);
    validatePermission(permission);
    this.requireSession();
    await this.deps.transport.patch(`/shares/${shareId}`, ignoredAnswer, { permission });
  }

  async listAllShares(): Promise<ShareEntry[]> {
    this.requireSession();
    return this.deps.transport.get('/shares', sharesOf);
  }

  async getSharedWithMe(): Promise<ShareEntry[]> {
    this.requireSession();
    return this.deps.transport.get('/shares/received', sharesOf);
  }

  async getPendingShares(): Promise<PendingShare[]> {
    this.requireSession();
    const answer = await this.deps.transport.get('/shares/pending', pendingSharesAnswer);
    return answer.shares;
  }

  /** Opens the offered root's label and metadata with its key copy, unwrapped against the sharer's public key. */
  async decryptPendingShare(pending: PendingShare): Promise<DecryptedPendingShare> {
    const keys = this.requireSession();
    const { sharerPublicKey, encryptedNodeKey, nodeKeyIv, wrapSalt } = pending;
    const { rootLabelEncrypted, rootLabelIv, rootMetaEncrypted, rootMetaIv } = pending;
    if (
      sharerPublicKey === undefined ||
      encryptedNodeKey === undefined ||
      nodeKeyIv === undefined ||
      wrapSalt === undefined ||
      rootLabelEncrypted === undefined ||
      rootLabelIv === undefined ||
      rootMetaEncrypted === undefined ||
      rootMetaIv === undefined
    ) {
      throw new QuillmarkCryptoError('Missing required encrypted fields in pending share', 'decryptPendingShare', {
        shareId: pending.shareId,
      });
    }
    const { crypto } = this.deps;
    let rootKey: Uint8Array | undefined;
    try {
      rootKey = await crypto.unwrapNodeKey(
        {
          encryptedNodeKey: hexToBytes(encryptedNodeKey),
          nodeKeyIv: hexToBytes(nodeKeyIv),
          wrapSalt: hexToBytes(wrapSalt),
        },
        keys.privateKey,
        hexToBytes(sharerPublicKey),
      );
      return {
        shareId: pending.shareId,
        rootNodeId: pending.rootNodeId,
        sharerUserId: pending.sharerUserId,
        sharerUsername: pending.sharerUsername,
        sharerFirstName: pending.sharerFirstName,
        sharerLastName: pending.sharerLastName,
        permission: pending.permission,
        createdAt: pending.createdAt,
        label: await openText(crypto, rootKey, rootLabelEncrypted, rootLabelIv),
        metadata: await openMetadata(crypto, rootKey, rootMetaEncrypted, rootMetaIv),
      };
    } catch (error: unknown) {
      throw new QuillmarkCryptoError('Failed to decrypt pending share', 'decryptPendingShare', {
        shareId: pending.shareId,
        cause: error instanceof Error ? error.message : String(error),
      });
    } finally {
      zeroOut(rootKey);
    }
  }

  acceptShare(shareId: string): Promise<void> {
    return this.answerShare(shareId, 'accept');
  }

  declineShare(shareId: string): Promise<void> {
    return this.answerShare(shareId, 'decline');
  }

  leaveShare(shareId: string): Promise<void> {
    return this.answerShare(shareId, 'leave');
  }

  private async answerShare(shareId: string, answer: 'accept' | 'decline' | 'leave'): Promise<void> {
    validateNodeId(shareId);
    this.requireSession();
    await this.deps.transport.post(`/shares/${shareId}/${answer}`, ignoredAnswer, {});
  }

  /** Each node of the subtree re-wrapped for the recipient; the first node that cannot be unwrapped stops it all. */
  private async copiesFor(rootNodeId: string, keys: SessionKeys, recipientKey: Uint8Array): Promise<KeyCopy[]> {
    const { crypto, transport } = this.deps;
    const { nodes } = await transport.get('/nodes/tree', subtreeAnswer, { root: rootNodeId });
    const copies: KeyCopy[] = [];
    for (const node of nodes) {
      const nodeKey = await crypto.unwrapNodeKey(await this.ownCopy(node), keys.privateKey, keys.publicKey);
      try {
        const wrapped = await crypto.wrapNodeKey(nodeKey, keys.privateKey, recipientKey);
        copies.push({
          nodeId: node.nodeId,
          encryptedNodeKey: bytesToHex(wrapped.encryptedNodeKey),
          nodeKeyIv: bytesToHex(wrapped.nodeKeyIv),
          wrapSalt: bytesToHex(wrapped.wrapSalt),
        });
      } finally {
        zeroOut(nodeKey);
      }
    }
    return copies;
  }

  /** The caller's copy of a node's key: the tree carries it; a node listed without it is asked for by itself. */
  private async ownCopy(node: WireNode) {
    if (node.encryptedNodeKey !== undefined && node.nodeKeyIv !== undefined && node.wrapSalt !== undefined) {
      return wrapOf(node);
    }
    const copy = await this.deps.transport.get(`/nodes/${node.nodeId}/keys`, nodeKeyCopyAnswer);
    return wrapOf({ ...node, ...copy });
  }

  private async revokeQuietly(shareId: string): Promise<void> {
    try {
      await this.deps.transport.patch(`/shares/${shareId}`, ignoredAnswer, {
        revokedAt: this.deps.now().toISOString(),
      });
    } catch (error: unknown) {
      if (this.deps.logToConsole())
        console.warn(`Share ${shareId} could not be withdrawn after a failed batch:`, error);
    }
  }

  private requireSession(): SessionKeys {
    const { session } = this.deps;
    const userId = session.getUserId();
    const privateKey = session.getPrivateKey();
    const publicKey = session.getPublicKey();
    if (userId === null || privateKey === null || publicKey === null) {
      throw new QuillmarkAPIError(NOT_AUTHENTICATED_MESSAGE, 'NOT_AUTHENTICATED', 401);
    }
    return { userId, privateKey, publicKey };
  }
}

/** The caller's copy of one node's key; a part that is missing leaves the copy unusable, as `wrapOf` reports. */
function nodeKeyCopyAnswer(value: unknown): Pick<WireNode, 'encryptedNodeKey' | 'nodeKeyIv' | 'wrapSalt'> {
  const answer = objectAt(value, 'node keys answer');
  return {
    encryptedNodeKey: optionalText(answer, 'encryptedNodeKey'),
    nodeKeyIv: optionalText(answer, 'nodeKeyIv'),
    wrapSalt: optionalText(answer, 'wrapSalt'),
  };
}
