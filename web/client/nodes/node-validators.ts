// Checks on a node's id, label and metadata before anything is encrypted or sent; each failure is a plain error
// with a fixed text that the editors show as it stands.

import { isJsonObject } from '../transport/decode';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const MAX_LABEL_LENGTH = 1000;

/**
 * A node's metadata: the two fields every node carries, the fields the service client and the screens share, and
 * whatever else the editor of its type keeps there.
 */
export interface NodeMetadata {
  readonly type: string;
  readonly schema: string;
  readonly purpose?: string;
  readonly extraProtected?: boolean;
  /** 16 bytes as 32 lower-case hexadecimal digits. */
  readonly extraProtectionSalt?: string;
  /** 32 bytes as 64 lower-case hexadecimal digits. */
  readonly extraProtectionVerifier?: string;
  /** Written by the service client only. */
  readonly contentCompression?: 'gzip' | null;
  /** Written by the service client only. */
  readonly galleryItemCount?: number;
  readonly icon?: string;
  readonly iconColor?: string;
  readonly [field: string]: unknown;
}

const UUID_ANY_VERSION = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** 8-4-4-4-12 hexadecimal digits of any UUID version (attachment and version ids). */
export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID_ANY_VERSION.test(value);
}

export function isUuidV4(value: unknown): value is string {
  return typeof value === 'string' && UUID_V4.test(value);
}

export function validateNodeId(nodeId: unknown): asserts nodeId is string {
  if (typeof nodeId !== 'string' || nodeId === '') throw new Error('Node ID is required');
  if (!UUID_V4.test(nodeId)) throw new Error('Invalid node ID format (must be UUID v4)');
}

export function validateLabel(label: unknown): asserts label is string {
  if (label === null || label === undefined) throw new Error('Node label is required');
  if (typeof label !== 'string') throw new Error('Node label must be a string');
  if (label === '') throw new Error('Node label cannot be empty');
  if (label.length > MAX_LABEL_LENGTH) throw new Error(`Node label must be at most ${MAX_LABEL_LENGTH} characters`);
}

function checkMetadata(metadata: unknown, emptyAllowed: boolean): asserts metadata is NodeMetadata {
  if (typeof metadata !== 'object' || metadata === null) throw new Error('Node metadata must be an object');
  if (Array.isArray(metadata)) throw new Error('Node metadata cannot be an array');
  const isText = (value: unknown) => typeof value === 'string' && (emptyAllowed || value !== '');
  if (!isJsonObject(metadata) || !isText(metadata['type'])) {
    throw new Error('Node metadata must include a "type" field');
  }
  if (!isText(metadata['schema'])) throw new Error('Node metadata must include a "schema" field');
}

/** Metadata about to be written: `type` and `schema` are non-empty text. */
export function validateMetadata(metadata: unknown): asserts metadata is NodeMetadata {
  checkMetadata(metadata, false);
}

/**
 * Metadata read back from the service: `type` and `schema` must be text, but an empty one another client wrote
 * still opens, so that its node is shown rather than lost from the tree.
 */
export function validateStoredMetadata(metadata: unknown): asserts metadata is NodeMetadata {
  checkMetadata(metadata, true);
}
