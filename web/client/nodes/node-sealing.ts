// The three sealed parts of a node (label, metadata, content), each AES-256-GCM under the node's own key with
// its own IV, and the rule that stores large content gzipped when that actually makes it smaller.

import type { ClientCrypto } from '../crypto/client-crypto';
import type { NodeKeyWrap } from '../crypto/node-keys';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { DecodeError, isJsonObject, parseJsonObject } from '../transport/decode';
import { QuillmarkCryptoError } from '../transport/errors';
import { CONTENT_GZIP_THRESHOLD, decodeContentBytes, gzipBytes } from '../transport/gzip';
import { validateStoredMetadata, type NodeMetadata } from './node-validators';
import type { ShareFields, WireNode } from './wire-node';

export interface SealedHex {
  readonly ciphertext: string;
  readonly iv: string;
}

export interface PreparedContent {
  readonly bytes: Uint8Array;
  readonly compressed: boolean;
  readonly uncompressedLength: number;
}

/** What the node operations return: the node as its owner wrote it. */
export interface DecryptedNode extends ShareFields {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly label: string;
  readonly metadata: NodeMetadata;
  /** Any JSON value; present only when the content was fetched and exists. */
  readonly content?: unknown;
  readonly position: number;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly contentVersion: number;
  readonly attachmentCount?: number;
}

const decoder = new TextDecoder('utf-8', { fatal: true });

export async function sealBytes(crypto: ClientCrypto, key: Uint8Array, bytes: Uint8Array): Promise<SealedHex> {
  const sealed = await crypto.encryptAESGCM(key, bytes);
  return { ciphertext: bytesToHex(sealed.ciphertext), iv: bytesToHex(sealed.iv) };
}

export function sealText(crypto: ClientCrypto, key: Uint8Array, text: string): Promise<SealedHex> {
  return sealBytes(crypto, key, utf8(text));
}

export function sealMetadata(crypto: ClientCrypto, key: Uint8Array, metadata: NodeMetadata): Promise<SealedHex> {
  return sealText(crypto, key, JSON.stringify(metadata));
}

async function openBytes(crypto: ClientCrypto, key: Uint8Array, ciphertextHex: string, ivHex: string) {
  return crypto.decryptAESGCM(key, hexToBytes(ciphertextHex), hexToBytes(ivHex));
}

export async function openText(crypto: ClientCrypto, key: Uint8Array, ciphertextHex: string, ivHex: string) {
  return decoder.decode(await openBytes(crypto, key, ciphertextHex, ivHex));
}

export async function openMetadata(
  crypto: ClientCrypto,
  key: Uint8Array,
  ciphertextHex: string,
  ivHex: string,
): Promise<NodeMetadata> {
  const metadata = parseJsonObject(await openText(crypto, key, ciphertextHex, ivHex), 'Node metadata');
  validateStoredMetadata(metadata);
  return metadata;
}

export async function openContent(crypto: ClientCrypto, key: Uint8Array, ciphertextHex: string, ivHex: string) {
  const bytes = await decodeContentBytes(await openBytes(crypto, key, ciphertextHex, ivHex));
  try {
    const content: unknown = JSON.parse(decoder.decode(bytes));
    return content;
  } catch {
    throw new DecodeError('Node content is not valid JSON');
  }
}

/** The content's JSON bytes, gzipped only when longer than the threshold and strictly smaller that way. */
export async function prepareContent(content: unknown): Promise<PreparedContent> {
  // JSON.stringify answers undefined for a value JSON cannot hold, which its declared type leaves out.
  const text: string | undefined = JSON.stringify(content);
  if (text === undefined) throw new Error('Node content must be a JSON value');
  const plain = utf8(text);
  if (plain.length > CONTENT_GZIP_THRESHOLD) {
    const gzipped = await gzipBytes(plain);
    if (gzipped.length < plain.length) return { bytes: gzipped, compressed: true, uncompressedLength: plain.length };
  }
  return { bytes: plain, compressed: false, uncompressedLength: plain.length };
}

export function hasItemsList(content: unknown): boolean {
  return isJsonObject(content) && Array.isArray(content['items']);
}

/** A gallery's metadata carries the number of its items so that lists can show it without the content. */
export function withGalleryItemCount(metadata: NodeMetadata, content: unknown): NodeMetadata {
  const items = isJsonObject(content) ? content['items'] : undefined;
  return { ...metadata, galleryItemCount: Array.isArray(items) ? items.length : 0 };
}

export function wrapOf(node: WireNode): NodeKeyWrap {
  const { encryptedNodeKey, nodeKeyIv, wrapSalt } = node;
  if (encryptedNodeKey === undefined || nodeKeyIv === undefined || wrapSalt === undefined) {
    throw new QuillmarkCryptoError('Failed to unwrap node key', 'unwrapNodeKey', { nodeId: node.nodeId });
  }
  return {
    encryptedNodeKey: hexToBytes(encryptedNodeKey),
    nodeKeyIv: hexToBytes(nodeKeyIv),
    wrapSalt: hexToBytes(wrapSalt),
  };
}

export interface NodeOpening {
  readonly includeContent: boolean;
  /** Tree entries also carry the share state and the attachment count. */
  readonly treeEntry: boolean;
}

/** Decrypts a node's parts under its unwrapped key. */
export async function openNode(
  crypto: ClientCrypto,
  key: Uint8Array,
  node: WireNode,
  opening: NodeOpening,
): Promise<DecryptedNode> {
  const label = await openText(crypto, key, node.labelEncrypted, node.labelIv);
  const metadata = await openMetadata(crypto, key, node.metaEncrypted, node.metaIv);
  const { encryptedContent, contentIv } = node;
  if (!opening.includeContent || encryptedContent === undefined || contentIv === undefined) {
    return decryptedNode(node, { label, metadata }, opening.treeEntry);
  }
  const content = await openContent(crypto, key, encryptedContent, contentIv);
  return decryptedNode(node, { label, metadata, content }, opening.treeEntry);
}

export interface NodeParts {
  readonly label: string;
  readonly metadata: NodeMetadata;
  readonly content?: unknown;
}

export function decryptedNode(node: WireNode, parts: NodeParts, treeEntry = false): DecryptedNode {
  const { shareStatus, ...share } = node.share;
  return {
    nodeId: node.nodeId,
    parentNodeId: node.parentNodeId,
    ownerUserId: node.ownerUserId,
    label: parts.label,
    metadata: parts.metadata,
    ...('content' in parts ? { content: parts.content } : {}),
    position: node.position,
    createdAt: node.createdAt,
    updatedAt: node.updatedAt,
    contentVersion: node.contentVersion,
    ...share,
    ...(treeEntry ? { attachmentCount: node.attachmentCount } : {}),
    ...(treeEntry && shareStatus !== undefined ? { shareStatus } : {}),
  };
}
