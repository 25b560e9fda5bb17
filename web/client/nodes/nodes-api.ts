// The node operations of the service client: every node is sealed on this device under its own key before it
// is sent, and opened here after it is read; the service only ever holds ciphertext, ids, positions and versions.
// Node keys and shared secrets live for one operation and are wiped at its end, but for the user's key pair agreed
// with itself, which the session holds while it lasts.

import type { SessionStore } from '../account/session-store';
import type { ClientCrypto } from '../crypto/client-crypto';
import { bytesToHex, hexToBytes, isHexText } from '../transport/bytes';
import { zeroOut } from '../crypto/secrets';
import { ignoredAnswer, isJsonObject, optionalText } from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError, QuillmarkError, isAPIError } from '../transport/errors';
import type { ApiTransport } from '../transport/transport';
import {
  decryptedNode,
  hasItemsList,
  openNode,
  prepareContent,
  sealBytes,
  sealMetadata,
  sealText,
  withGalleryItemCount,
  wrapOf,
  type DecryptedNode,
} from './node-sealing';
import {
  validateLabel,
  validateMetadata,
  validateNodeId,
  validateStoredMetadata,
  type NodeMetadata,
} from './node-validators';
import {
  changeFeedAnswer,
  decodeWireNode,
  moveAnswer,
  nodeOfAnswer,
  publicKeyAnswer,
  reorderAnswer,
  sharedAncestorAnswer,
  treeAnswer,
  updateAnswer,
  type ChangeFeed,
  type WireNode,
} from './wire-node';

export const NOT_AUTHENTICATED_MESSAGE = 'Must be authenticated to perform this operation';
const OWNER_KEY_MISSING =
  "Failed to fetch owner's public key for shared node. The owner may have deleted their account.";
const TREE_PROGRESS_STEPS = 40;
/** Tree entries opened at once: enough to keep the engine's crypto busy, few enough to hold little at a time. */
const TREE_ENTRIES_AT_ONCE = 8;
const PUBLIC_KEY_LENGTH = 32;

export interface NodesApiDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  readonly session: SessionStore;
  readonly randomUUID: () => string;
}

export interface CreateNodeInput {
  readonly label: string;
  readonly metadata: NodeMetadata;
  readonly content?: unknown;
  readonly parentNodeId?: string | null;
  readonly nodeId?: string;
}

export interface UpdateNodeInput {
  readonly label?: string;
  readonly metadata?: NodeMetadata;
  readonly content?: unknown;
  readonly position?: number;
  readonly convertTo?: string;
  readonly expectedVersion?: number;
  readonly restoreItemsVersionId?: string;
  readonly expectedItemsVersion?: number;
}

export type RetrieveProgress =
  { readonly phase: 'loading'; readonly loaded: number; readonly total: number } | { readonly phase: 'decrypting' };

export interface TreeProgress {
  readonly phase: 'fetching' | 'decrypting';
  readonly done: number;
  readonly total: number;
}

export type NodeWrittenListener = (nodeId: string, contentVersion: number) => void;

/**
 * A node was created under a shared folder, but its key could not be handed to the folder's other members: they
 * cannot read it until `inheritShareKeys` succeeds. The node itself exists and is returned here.
 */
export class QuillmarkShareInheritanceError extends QuillmarkError {
  readonly node: DecryptedNode;

  constructor(node: DecryptedNode, cause: unknown) {
    super('The new node could not be shared with the members of its shared folder', 'SHARE_INHERITANCE_FAILED', {
      nodeId: node.nodeId,
      cause: cause instanceof Error ? cause.message : String(cause),
    });
    this.name = 'QuillmarkShareInheritanceError';
    this.node = node;
  }
}

interface SessionKeys {
  readonly userId: string;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
}

interface RecipientKeyCopy {
  readonly nodeId: string;
  readonly recipientUserId: string;
  readonly encryptedNodeKey: string;
  readonly nodeKeyIv: string;
  readonly wrapSalt: string;
  readonly shareId: string;
}

function sameUser(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

function normalizedType(type: string): string {
  return type === 'note' ? 'rich_text' : type;
}

const CONVERTIBLE_TYPES = new Set(['rich_text', 'plain_text']);

/** Failures other than the client's own refusals become one crypto error naming the operation. */
function asOperationFailure(error: unknown, message: string, operation: string): unknown {
  if (error instanceof QuillmarkAPIError || error instanceof QuillmarkCryptoError) return error;
  const cause = error instanceof Error ? error.message : String(error);
  return new QuillmarkCryptoError(message, operation, { cause });
}

function isVersionConflict(error: unknown): boolean {
  return isAPIError(error) && error.code === 'VERSION_CONFLICT';
}

export class NodesApi {
  private readonly deps: NodesApiDependencies;
  private readonly ownerKeys = new Map<string, Uint8Array>();
  private readonly pendingTrees = new Map<string, Promise<DecryptedNode[]>>();
  private readonly writtenListeners = new Set<NodeWrittenListener>();

  constructor(deps: NodesApiDependencies) {
    this.deps = deps;
  }

  async create(input: CreateNodeInput): Promise<DecryptedNode> {
    const keys = this.requireSession();
    validateLabel(input.label);
    validateMetadata(input.metadata);
    const parentNodeId = input.parentNodeId ?? null;
    if (parentNodeId !== null) validateNodeId(parentNodeId);
    const nodeId = input.nodeId ?? this.deps.randomUUID();
    validateNodeId(nodeId);
    const { crypto, transport } = this.deps;

    const nodeKey = crypto.generateNodeKey();
    try {
      const label = await sealText(crypto, nodeKey, input.label);
      let metadata: NodeMetadata =
        input.metadata.type === 'gallery' ? withGalleryItemCount(input.metadata, input.content) : { ...input.metadata };
      let contentFields: Record<string, unknown> = {};
      if (input.content !== undefined) {
        const prepared = await prepareContent(input.content);
        if (prepared.compressed) metadata = { ...metadata, contentCompression: 'gzip' };
        const sealed = await sealBytes(crypto, nodeKey, prepared.bytes);
        contentFields = {
          encryptedContent: sealed.ciphertext,
          contentIv: sealed.iv,
          ...(prepared.compressed ? { contentSizeUncompressedBytes: prepared.uncompressedLength } : {}),
        };
      }
      const meta = await sealMetadata(crypto, nodeKey, metadata);
      const own = await crypto.wrapNodeKey(nodeKey, keys.privateKey, keys.publicKey);
      // The members' copies are made before the node exists: a folder whose members cannot all receive the key
      // gets no node they would never be able to read.
      const copies = parentNodeId === null ? [] : await this.recipientCopies(nodeId, parentNodeId, nodeKey, keys);

      const answer = await transport.post('/nodes', nodeOfAnswer, {
        nodeId,
        parentNodeId,
        labelEncrypted: label.ciphertext,
        labelIv: label.iv,
        metaEncrypted: meta.ciphertext,
        metaIv: meta.iv,
        contentType: metadata.type,
        encryptedNodeKey: bytesToHex(own.encryptedNodeKey),
        nodeKeyIv: bytesToHex(own.nodeKeyIv),
        wrapSalt: bytesToHex(own.wrapSalt),
        ...contentFields,
      });
      const created = decryptedNode(answer, {
        label: input.label,
        metadata,
        ...(input.content !== undefined ? { content: input.content } : {}),
      });
      if (copies.length > 0) {
        try {
          await this.postRecipientCopies(copies);
        } catch (error: unknown) {
          throw new QuillmarkShareInheritanceError(created, error);
        }
      }
      return created;
    } catch (error: unknown) {
      throw error instanceof QuillmarkShareInheritanceError
        ? error
        : asOperationFailure(error, 'Failed to create node', 'node_create');
    } finally {
      zeroOut(nodeKey);
    }
  }

  /**
   * Hands an existing node's key to every member of its nearest shared folder; what a caller runs again after
   * `QuillmarkShareInheritanceError`. Resolves with the number of members served.
   */
  async inheritShareKeys(nodeId: string): Promise<number> {
    const keys = this.requireSession();
    validateNodeId(nodeId);
    const node = await this.deps.transport.get(`/nodes/${nodeId}`, nodeOfAnswer);
    if (node.parentNodeId === null) return 0;
    const nodeKey = await this.unwrapFor(node, keys);
    try {
      const copies = await this.recipientCopies(node.nodeId, node.parentNodeId, nodeKey, keys);
      if (copies.length > 0) await this.postRecipientCopies(copies);
      return copies.length;
    } finally {
      zeroOut(nodeKey);
    }
  }

  async retrieve(
    nodeId: string,
    includeContent = false,
    onProgress?: (progress: RetrieveProgress) => void,
  ): Promise<DecryptedNode> {
    const keys = this.requireSession();
    validateNodeId(nodeId);
    onProgress?.({ phase: 'loading', loaded: 0, total: 0 });
    const reportLoading = (loaded: number, total: number) => onProgress?.({ phase: 'loading', loaded, total });
    const node = await this.deps.transport.get(
      `/nodes/${nodeId}`,
      nodeOfAnswer,
      { include_content: includeContent },
      onProgress !== undefined ? { onProgress: reportLoading } : {},
    );
    onProgress?.({ phase: 'decrypting' });
    let nodeKey: Uint8Array | undefined;
    try {
      nodeKey = await this.unwrapFor(node, keys);
      return await openNode(this.deps.crypto, nodeKey, node, { includeContent, treeEntry: false });
    } catch (error: unknown) {
      throw asOperationFailure(error, 'Failed to retrieve node', 'node_retrieve');
    } finally {
      zeroOut(nodeKey);
    }
  }

  async update(nodeId: string, changes: UpdateNodeInput): Promise<DecryptedNode> {
    this.requireSession();
    validateNodeId(nodeId);
    // Only a change that carries no version of its own and replaces nothing the user wrote may be sent again
    // over a newer version without asking anyone.
    const retriable =
      changes.expectedVersion === undefined &&
      changes.content === undefined &&
      changes.convertTo === undefined &&
      changes.restoreItemsVersionId === undefined;
    let updated: DecryptedNode;
    try {
      updated = await this.updateOnce(nodeId, changes);
    } catch (error: unknown) {
      if (!retriable || !isVersionConflict(error)) throw error;
      updated = await this.updateOnce(nodeId, changes);
    }
    this.notifyWritten(nodeId, updated.contentVersion);
    return updated;
  }

  async delete(nodeId: string, expectedVersion?: number): Promise<void> {
    this.requireSession();
    validateNodeId(nodeId);
    const version = expectedVersion ?? (await this.currentVersion(nodeId));
    await this.deps.transport.delete(
      `/nodes/${nodeId}?expected_version=${encodeURIComponent(String(version))}`,
      ignoredAnswer,
    );
  }

  async getChanges(since = 0, limit?: number): Promise<ChangeFeed> {
    this.requireSession();
    if (!Number.isInteger(since) || since < 0) {
      throw new QuillmarkAPIError('since must be a non-negative integer', 'INVALID_SINCE', 0);
    }
    return this.deps.transport.get('/nodes/changes', changeFeedAnswer(since), { since, limit });
  }

  /** A change entry's node opened without its content, or null when it cannot be opened. */
  async decryptEncryptedNode(node: WireNode): Promise<DecryptedNode | null> {
    let sharedSecret: Uint8Array | undefined;
    let nodeKey: Uint8Array | undefined;
    try {
      const keys = this.requireSession();
      if (sameUser(node.ownerUserId, keys.userId)) {
        nodeKey = await this.deps.crypto.unwrapNodeKeyWithSharedSecret(wrapOf(node), this.ownSecret(keys));
      } else {
        const counterpart = await this.ownerPublicKey(node.ownerUserId);
        sharedSecret = this.deps.crypto.deriveSharedSecret(keys.privateKey, counterpart);
        nodeKey = await this.deps.crypto.unwrapNodeKeyWithSharedSecret(wrapOf(node), sharedSecret);
      }
      return await openNode(this.deps.crypto, nodeKey, node, { includeContent: false, treeEntry: false });
    } catch {
      return null;
    } finally {
      zeroOut(sharedSecret);
      zeroOut(nodeKey);
    }
  }

  async move(nodeId: string, newParentId: string | null, position?: number): Promise<void> {
    this.requireSession();
    validateNodeId(nodeId);
    if (newParentId !== null) validateNodeId(newParentId);
    const send = async () =>
      this.deps.transport.patch(`/nodes/${nodeId}/move`, moveAnswer, {
        parentNodeId: newParentId,
        ...(position !== undefined ? { position } : {}),
        expectedVersion: await this.currentVersion(nodeId),
      });
    let answer: Awaited<ReturnType<typeof send>>;
    try {
      answer = await send();
    } catch (error: unknown) {
      if (!isVersionConflict(error)) throw error;
      answer = await send();
    }
    const movedVersion = answer.node?.contentVersion;
    if (movedVersion !== undefined) this.notifyWritten(nodeId, movedVersion);
  }

  async reorderSiblings(parentId: string | null, orderedIds: readonly string[]): Promise<{ noOp: boolean }> {
    this.requireSession();
    if (parentId !== null) validateNodeId(parentId);
    for (const id of orderedIds) validateNodeId(id);
    const answer = await this.deps.transport.patch('/nodes/reorder', reorderAnswer, {
      parentNodeId: parentId,
      orderedIds,
    });
    return { noOp: answer.noOp === true };
  }

  getTree(
    rootId?: string,
    onProgress?: (progress: TreeProgress) => void,
    options: { requireComplete?: boolean } = {},
  ): Promise<DecryptedNode[]> {
    try {
      this.requireSession();
      if (rootId !== undefined) validateNodeId(rootId);
    } catch (error: unknown) {
      return Promise.reject(error);
    }
    const requireComplete = options.requireComplete === true;
    const key = `${rootId ?? '__root__'}:${requireComplete ? 'complete' : 'partial'}`;
    const pending = this.pendingTrees.get(key);
    if (pending !== undefined) return pending;
    const fetch = this.loadTree(rootId, onProgress, requireComplete).finally(() => {
      this.pendingTrees.delete(key);
    });
    this.pendingTrees.set(key, fetch);
    return fetch;
  }

  onNodeWritten(listener: NodeWrittenListener): () => void {
    this.writtenListeners.add(listener);
    return () => {
      this.writtenListeners.delete(listener);
    };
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

  private notifyWritten(nodeId: string, contentVersion: number): void {
    for (const listener of this.writtenListeners) {
      try {
        listener(nodeId, contentVersion);
      } catch {
        // A listener's own failure must not turn a completed write into a failed one.
      }
    }
  }

  private async currentVersion(nodeId: string): Promise<number> {
    const node = await this.deps.transport.get(`/nodes/${nodeId}`, nodeOfAnswer, { include_content: false });
    return node.contentVersion;
  }

  private async fetchPublicKey(userId: string): Promise<Uint8Array> {
    const cached = this.ownerKeys.get(userId);
    if (cached !== undefined) return cached;
    const answer = await this.deps.transport.get(`/users/${encodeURIComponent(userId)}/public-key`, publicKeyAnswer);
    const key = hexToBytes(answer.publicKey);
    if (key.length !== PUBLIC_KEY_LENGTH) throw new Error(`public key of ${userId} is ${key.length} bytes`);
    this.ownerKeys.set(userId, key);
    return key;
  }

  private async ownerPublicKey(ownerUserId: string, shareId?: string): Promise<Uint8Array> {
    try {
      return await this.fetchPublicKey(ownerUserId);
    } catch (error: unknown) {
      throw new QuillmarkCryptoError(OWNER_KEY_MISSING, 'fetchOwnerPublicKey', {
        ownerUserId,
        shareId,
        cause: error instanceof Error ? error.message : String(error),
      });
    }
  }

  /** The user's key pair agreed with itself, held by the session; a session changed meanwhile fails the step. */
  private ownSecret(keys: SessionKeys): Uint8Array {
    const secret = this.deps.session.ownSharedSecret(keys, (privateKey, publicKey) =>
      this.deps.crypto.deriveSharedSecret(privateKey, publicKey),
    );
    if (secret === null) throw new QuillmarkAPIError(NOT_AUTHENTICATED_MESSAGE, 'NOT_AUTHENTICATED', 401);
    return secret;
  }

  /** The reader's copy was wrapped against the owner's public key for a node shared with the reader, else its own. */
  private async unwrapFor(node: WireNode, keys: SessionKeys): Promise<Uint8Array> {
    if (sameUser(node.ownerUserId, keys.userId) || node.share.shareId === undefined)
      return this.deps.crypto.unwrapNodeKeyWithSharedSecret(wrapOf(node), this.ownSecret(keys));
    const counterpart = await this.ownerPublicKey(node.ownerUserId, node.share.shareId);
    return this.deps.crypto.unwrapNodeKey(wrapOf(node), keys.privateKey, counterpart);
  }

  /** The node key wrapped for every member of the parent's nearest shared folder but the current user. */
  private async recipientCopies(
    nodeId: string,
    parentNodeId: string,
    nodeKey: Uint8Array,
    keys: SessionKeys,
  ): Promise<RecipientKeyCopy[]> {
    const answer = await this.deps.transport.get(`/nodes/${parentNodeId}/shared-ancestor`, sharedAncestorAnswer);
    const shared = answer.sharedAncestor;
    if (shared === null) return [];
    const shareId = shared.shareId;
    const copies: RecipientKeyCopy[] = [];
    for (const { recipientUserId, publicKey: publicKeyHex } of shared.recipients) {
      if (sameUser(recipientUserId, keys.userId)) continue;
      const publicKey = isHexText(publicKeyHex) ? hexToBytes(publicKeyHex) : null;
      if (publicKey === null || publicKey.length !== PUBLIC_KEY_LENGTH) {
        throw new QuillmarkCryptoError(
          'A member of the shared folder has no usable public key; the node was not created',
          'node_share_inherit',
          { recipientUserId, shareId },
        );
      }
      const wrapped = await this.deps.crypto.wrapNodeKey(nodeKey, keys.privateKey, publicKey);
      copies.push({
        nodeId,
        recipientUserId,
        encryptedNodeKey: bytesToHex(wrapped.encryptedNodeKey),
        nodeKeyIv: bytesToHex(wrapped.nodeKeyIv),
        wrapSalt: bytesToHex(wrapped.wrapSalt),
        shareId,
      });
    }
    return copies;
  }

  private async postRecipientCopies(copies: readonly RecipientKeyCopy[]): Promise<void> {
    await this.deps.transport.post('/nodes/share/batch', ignoredAnswer, { nodeKeys: copies });
  }

  private async updateOnce(nodeId: string, changes: UpdateNodeInput): Promise<DecryptedNode> {
    const keys = this.requireSession();
    const { crypto, transport } = this.deps;
    const current = await transport.get(`/nodes/${nodeId}`, nodeOfAnswer, { include_content: true });
    let nodeKey: Uint8Array | undefined;
    try {
      nodeKey = await this.unwrapFor(current, keys);
      const opened = await openNode(crypto, nodeKey, current, { includeContent: true, treeEntry: false });
      const contentGiven = changes.content !== undefined;

      let newMetadata: NodeMetadata | undefined;
      if (changes.convertTo !== undefined) {
        const schema = changes.convertTo === 'plain_text' ? 'qm.plaintext.v1' : 'qm.richtext.v3';
        newMetadata = { ...(changes.metadata ?? opened.metadata), type: changes.convertTo, schema };
      } else {
        newMetadata = changes.metadata;
      }
      const effectiveMetadata = newMetadata ?? opened.metadata;
      const effectiveContent = contentGiven ? changes.content : opened.content;
      if (effectiveMetadata.type === 'gallery' && (effectiveContent === undefined || hasItemsList(effectiveContent))) {
        newMetadata = withGalleryItemCount(effectiveMetadata, effectiveContent);
      }

      const body: Record<string, unknown> = {};
      if (changes.label !== undefined) {
        validateLabel(changes.label);
        const label = await sealText(crypto, nodeKey, changes.label);
        body['labelEncrypted'] = label.ciphertext;
        body['labelIv'] = label.iv;
      }
      if (newMetadata !== undefined) {
        validateMetadata(newMetadata);
        const meta = await sealMetadata(crypto, nodeKey, newMetadata);
        body['metaEncrypted'] = meta.ciphertext;
        body['metaIv'] = meta.iv;
      }
      if (contentGiven) {
        const prepared = await prepareContent(changes.content);
        newMetadata = { ...(newMetadata ?? opened.metadata), contentCompression: prepared.compressed ? 'gzip' : null };
        // Given metadata was checked above; the stored one is kept as another client wrote it.
        validateStoredMetadata(newMetadata);
        const meta = await sealMetadata(crypto, nodeKey, newMetadata);
        const content = await sealBytes(crypto, nodeKey, prepared.bytes);
        body['metaEncrypted'] = meta.ciphertext;
        body['metaIv'] = meta.iv;
        body['encryptedContent'] = content.ciphertext;
        body['contentIv'] = content.iv;
        if (prepared.compressed) body['contentSizeUncompressedBytes'] = prepared.uncompressedLength;
      }
      const newType = newMetadata?.type;
      const currentType = normalizedType(opened.metadata.type);
      if (
        newType !== undefined &&
        CONVERTIBLE_TYPES.has(newType) &&
        CONVERTIBLE_TYPES.has(currentType) &&
        newType !== currentType
      ) {
        body['contentType'] = newType;
      }
      if (changes.position !== undefined) body['position'] = changes.position;
      if (changes.restoreItemsVersionId !== undefined) {
        body['restoreItemsVersionId'] = changes.restoreItemsVersionId;
        body['expectedItemsVersion'] = changes.expectedItemsVersion;
      }
      body['expectedVersion'] = changes.expectedVersion ?? current.contentVersion;

      const answer = await transport.patch(`/nodes/${nodeId}`, updateAnswer, body);
      const answered = answer.node ?? current;
      const contentVersion = answer.contentVersion ?? current.contentVersion + 1;
      const content = contentGiven ? changes.content : opened.content;
      return {
        ...decryptedNode(answered, {
          label: changes.label ?? opened.label,
          metadata: newMetadata ?? opened.metadata,
          ...(content !== undefined ? { content } : {}),
        }),
        contentVersion,
      };
    } catch (error: unknown) {
      throw asOperationFailure(error, 'Failed to update node', 'node_update');
    } finally {
      zeroOut(nodeKey);
    }
  }

  private async loadTree(
    rootId: string | undefined,
    onProgress: ((progress: TreeProgress) => void) | undefined,
    requireComplete: boolean,
  ): Promise<DecryptedNode[]> {
    const keys = this.requireSession();
    const secrets = new Map<string, Uint8Array>();
    try {
      onProgress?.({ phase: 'fetching', done: 0, total: 0 });
      const answer = await this.deps.transport.get(
        '/nodes/tree',
        treeAnswer,
        rootId !== undefined ? { root: rootId } : undefined,
      );
      const entries = answer.nodes;
      const sharers = new Set<string>();
      for (const entry of entries) {
        if (!isJsonObject(entry)) continue;
        const sharer = optionalText(entry, 'sharerUserId');
        if (optionalText(entry, 'shareId') !== undefined && sharer !== undefined) sharers.add(sharer);
      }
      // A sharer whose key cannot be read only costs that sharer's entries, which are skipped below.
      await Promise.allSettled([...sharers].map((sharer) => this.fetchPublicKey(sharer)));

      const total = entries.length;
      const step = Math.max(1, Math.ceil(total / TREE_PROGRESS_STEPS));
      onProgress?.({ phase: 'decrypting', done: 0, total });
      // Several entries are opened at once: each waits on the engine's crypto between its steps, and one at a
      // time the waits add up to seconds in a large tree. The results keep the tree's order.
      const results = new Array<DecryptedNode | null>(total);
      let taken = 0;
      let done = 0;
      const openInTurn = async () => {
        while (taken < total) {
          const index = taken++;
          results[index] = await this.openTreeEntry(entries[index], keys, secrets);
          done += 1;
          if (done === total || done % step === 0) onProgress?.({ phase: 'decrypting', done, total });
        }
      };
      await Promise.all(Array.from({ length: Math.min(TREE_ENTRIES_AT_ONCE, total) }, openInTurn));
      const opened: DecryptedNode[] = [];
      const skipped: string[] = [];
      results.forEach((node, index) => {
        const entry = entries[index];
        if (node !== null) opened.push(node);
        else skipped.push(isJsonObject(entry) ? (optionalText(entry, 'nodeId') ?? '?') : '?');
      });
      if (skipped.length > 0) {
        console.warn(
          `Skipped ${skipped.length} undecryptable node(s) while loading the tree ` +
            `(their descendants, if any, are hidden too): ${skipped.join(', ')}`,
        );
        if (requireComplete) {
          throw new QuillmarkCryptoError('Tree contains undecryptable nodes', 'tree_retrieve', {
            undecryptableNodeIds: skipped,
          });
        }
      }
      return opened;
    } catch (error: unknown) {
      throw asOperationFailure(error, 'Failed to retrieve tree', 'tree_retrieve');
    } finally {
      for (const secret of secrets.values()) zeroOut(secret);
    }
  }

  /**
   * One tree entry, with one shared secret per other owner reused across that owner's entries and the session's for
   * the user's own; null when it fails.
   */
  private async openTreeEntry(
    entry: unknown,
    keys: SessionKeys,
    secrets: Map<string, Uint8Array>,
  ): Promise<DecryptedNode | null> {
    let nodeKey: Uint8Array | undefined;
    try {
      const node = decodeWireNode(entry, 'tree entry');
      const owner = node.ownerUserId.toLowerCase();
      let secret = sameUser(owner, keys.userId) ? this.ownSecret(keys) : secrets.get(owner);
      if (secret === undefined) {
        const counterpart = await this.fetchPublicKey(node.ownerUserId);
        // Another entry of the same owner may have derived it while the key was fetched: one secret per owner.
        secret = secrets.get(owner);
        if (secret === undefined) {
          secret = this.deps.crypto.deriveSharedSecret(keys.privateKey, counterpart);
          secrets.set(owner, secret);
        }
      }
      nodeKey = await this.deps.crypto.unwrapNodeKeyWithSharedSecret(wrapOf(node), secret);
      return await openNode(this.deps.crypto, nodeKey, node, { includeContent: false, treeEntry: true });
    } catch {
      return null;
    } finally {
      zeroOut(nodeKey);
    }
  }
}
