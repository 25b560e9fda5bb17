// Node records as the service answers them (after key conversion), read into typed records before anything is
// decrypted. Ids and ciphertexts are required; descriptive fields fall back to their documented defaults.

import {
  DecodeError,
  answer,
  anything,
  array,
  boolean,
  isJsonObject,
  listAt,
  nullable,
  nullableTextAt,
  number,
  numberOr,
  object,
  objectAt,
  optional,
  optionalText,
  text,
  textAt,
  type AnswerDecoder,
  type JsonObject,
} from '../transport/decode';

export interface WireNode {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly labelEncrypted: string;
  readonly labelIv: string;
  readonly metaEncrypted: string;
  readonly metaIv: string;
  readonly encryptedContent: string | undefined;
  readonly contentIv: string | undefined;
  readonly position: number;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly contentVersion: number;
  /** Absent when the service holds no copy of the key for this reader. */
  readonly encryptedNodeKey: string | undefined;
  readonly nodeKeyIv: string | undefined;
  readonly wrapSalt: string | undefined;
  readonly share: ShareFields;
  readonly attachmentCount: number;
}

/** Present when the node reaches the reader through a share. */
export interface ShareFields {
  readonly shareId?: string;
  readonly sharerUserId?: string;
  readonly sharerUsername?: string;
  readonly sharerFirstName?: string;
  readonly sharerLastName?: string;
  readonly shareCreatedAt?: string;
  /** `permission` of a single node, `sharePermission` of tree and change entries. */
  readonly permission?: string;
  readonly shareStatus?: string;
}

const SHARE_TEXT_FIELDS = [
  'shareId',
  'sharerUserId',
  'sharerUsername',
  'sharerFirstName',
  'sharerLastName',
  'shareCreatedAt',
  'shareStatus',
] as const;

function shareFieldsOf(record: JsonObject): ShareFields {
  const fields: Record<string, string> = {};
  for (const name of SHARE_TEXT_FIELDS) {
    const value = optionalText(record, name);
    if (value !== undefined) fields[name] = value;
  }
  const permission = optionalText(record, 'permission') ?? optionalText(record, 'sharePermission');
  if (permission !== undefined) fields['permission'] = permission;
  return fields;
}

export function decodeWireNode(value: unknown, what = 'node'): WireNode {
  const record = objectAt(value, what);
  return {
    nodeId: textAt(record, 'nodeId', what),
    parentNodeId: nullableTextAt(record, 'parentNodeId', what),
    ownerUserId: textAt(record, 'ownerUserId', what),
    labelEncrypted: textAt(record, 'labelEncrypted', what),
    labelIv: textAt(record, 'labelIv', what),
    metaEncrypted: textAt(record, 'metaEncrypted', what),
    metaIv: textAt(record, 'metaIv', what),
    encryptedContent: optionalText(record, 'encryptedContent'),
    contentIv: optionalText(record, 'contentIv'),
    position: numberOr(record, 'position', 0),
    createdAt: optionalText(record, 'createdAt') ?? '',
    updatedAt: optionalText(record, 'updatedAt') ?? '',
    contentVersion: numberOr(record, 'contentVersion', 1),
    encryptedNodeKey: optionalText(record, 'encryptedNodeKey'),
    nodeKeyIv: optionalText(record, 'nodeKeyIv'),
    wrapSalt: optionalText(record, 'wrapSalt'),
    share: shareFieldsOf(record),
    attachmentCount: numberOr(record, 'attachmentCount', 0),
  };
}

/** The `node` member of a node answer. */
export function nodeOfAnswer(answer: unknown): WireNode {
  return decodeWireNode(objectAt(answer, 'node answer')['node']);
}

export interface ChangeEntry {
  readonly changeSeq: number;
  readonly type: string;
  readonly nodeId: string;
  /** Only for an upsert that carries the node (without content). */
  readonly encryptedNode?: WireNode;
}

export interface ChangeFeed {
  readonly since: number;
  readonly nextSince: number;
  readonly minChangeSeq: number;
  readonly purgeFrontierSeq: number;
  readonly latestChangeSeq: number;
  readonly resetRequired: boolean;
  readonly hasMore: boolean;
  readonly changes: readonly ChangeEntry[];
}

function optionalNumber(record: JsonObject, key: string): number | undefined {
  const value = record[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function decodeChange(value: unknown, index: number): ChangeEntry {
  const what = `change ${index}`;
  const record = objectAt(value, what);
  const changeSeq = optionalNumber(record, 'changeSeq');
  if (changeSeq === undefined) throw new DecodeError(`${what}: "changeSeq" is not a number`);
  const type = textAt(record, 'type', what);
  const node = record['encryptedNode'];
  return {
    changeSeq,
    type,
    nodeId: textAt(record, 'nodeId', what),
    ...(type === 'upsert' && isJsonObject(node) ? { encryptedNode: decodeWireNode(node, `${what} node`) } : {}),
  };
}

export function decodeChangeFeed(answer: unknown, requestedSince: number): ChangeFeed {
  const record = objectAt(answer, 'change feed');
  const serverPurgeFrontier = optionalNumber(record, 'purgeFrontierSeq');
  const serverMinimum = optionalNumber(record, 'minChangeSeq');
  const since = numberOr(record, 'since', requestedSince);
  return {
    since,
    nextSince: numberOr(record, 'nextSince', since),
    minChangeSeq: serverMinimum ?? serverPurgeFrontier ?? 0,
    purgeFrontierSeq: serverPurgeFrontier ?? serverMinimum ?? 0,
    latestChangeSeq: numberOr(record, 'latestChangeSeq', 0),
    resetRequired: record['resetRequired'] === true,
    hasMore: record['hasMore'] === true,
    changes: listAt(record, 'changes', 'change feed').map(decodeChange),
  };
}

/** A change feed answer for a request that asked from `since` on. */
export function changeFeedAnswer(since: number): AnswerDecoder<ChangeFeed> {
  return (value) => decodeChangeFeed(value, since);
}

/** The tree's entries unread: each one is opened on its own, and one that cannot be is skipped. */
export const treeAnswer = answer('tree answer', object({ nodes: array(anything) }));

/** After a move, the node's new version when the service tells it. */
export const moveAnswer = answer(
  'move answer',
  object({ node: optional(object({ contentVersion: optional(number) })) }),
);

export const reorderAnswer = answer('reorder answer', object({ noOp: optional(boolean) }));

/** An update's answer: the node as stored (when sent) and its new version. */
export const updateAnswer = answer(
  'update answer',
  object({ node: optional(decodeWireNode), contentVersion: optional(number) }),
);

/** A user's public key, as hex. */
export const publicKeyAnswer = answer('public key answer', object({ publicKey: text }));

/** The nearest shared folder above a node, with the members who hold its key. */
export const sharedAncestorAnswer = answer(
  'shared ancestor answer',
  object({
    sharedAncestor: nullable(
      object({
        shareId: text,
        recipients: array(object({ recipientUserId: text, publicKey: optional(text) })),
      }),
    ),
  }),
);
