// Small records for the offline store's tests.

import type { LocalNode, OutboxOp } from '..';

export function noteNode(nodeId: string, fields: Partial<LocalNode> = {}): LocalNode {
  return {
    nodeId,
    parentNodeId: null,
    ownerUserId: 'user-1',
    label: `Note ${nodeId}`,
    metadata: { type: 'plain_text', schema: 'qm.plain.v1' },
    position: 0,
    contentVersion: 1,
    serverUpdatedAt: '2024-05-01T10:00:00.000Z',
    localWriteSeq: 0,
    deletedLocally: false,
    cachedAt: '2024-05-01T10:00:00.000Z',
    createdAt: '2024-05-01T09:00:00.000Z',
    contentJson: null,
    ...fields,
  };
}

/** A plain-text note whose content is the given text. */
export function textNote(nodeId: string, text: string, fields: Partial<LocalNode> = {}): LocalNode {
  return noteNode(nodeId, { contentJson: JSON.stringify({ text }), ...fields });
}

export function pendingUpdate(nodeId: string, fields: Partial<OutboxOp> = {}): OutboxOp {
  return {
    opId: `op-${nodeId}`,
    opType: 'update',
    nodeId,
    parentNodeId: null,
    baseContentVersion: 1,
    payload: { label: 'Edited', metadata: {}, content: { text: 'edited' }, parentNodeId: null, position: 0 },
    contentHash: '00000000',
    localWriteSeq: 0,
    status: 'pending',
    conflictKind: null,
    remoteContentVersion: null,
    error: null,
    sentLocalWriteSeq: null,
    sentOpType: null,
    sentContentHash: null,
    sentBaseContentVersion: null,
    sentPayload: null,
    createdAt: '2024-05-01T10:00:00.000Z',
    updatedAt: '2024-05-01T10:00:00.000Z',
    ...fields,
  };
}

export function bytesOf(length: number, seed = 1): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}
