// Local writes as the offline repository makes them: the node written and its outbox entry merged in one store
// transaction. Tests use these to fill a vault's outbox.

import {
  coalesceOutbox,
  defaultRuntime,
  type LocalNode,
  type OutboxOpType,
  type OutboxPayload,
  type VaultStore,
} from '..';
import { noteNode } from './fixtures';

export interface LocalWrite {
  readonly opType: OutboxOpType;
  readonly nodeId: string;
  readonly payload?: OutboxPayload;
  readonly ownerUserId?: string;
}

/** Applies one local write; rejects with the algebra's reason when the write is refused. */
export async function writeLocally(store: VaultStore, write: LocalWrite): Promise<LocalNode | null> {
  let refusal: string | null = null;
  const result = await store.mutateLocalNode(write.nodeId, (node, outbox) => {
    const payload = write.opType === 'delete' ? null : (write.payload ?? {});
    const coalesced = coalesceOutbox({
      existing: outbox,
      opType: write.opType,
      nodeId: write.nodeId,
      parentNodeId: payload?.parentNodeId ?? node?.parentNodeId ?? null,
      localWriteSeq: 0,
      payload,
      baseContentVersion: node?.contentVersion ?? null,
      opId: defaultRuntime.randomUUID(),
      message: defaultRuntime.message,
    });
    if (coalesced.kind === 'reject') {
      refusal = coalesced.reason;
      return {};
    }
    if (coalesced.kind === 'cancel') return { removeNodeId: write.nodeId };
    const base = node ?? noteNode(write.nodeId, { ownerUserId: write.ownerUserId ?? 'user-1', contentVersion: 0 });
    const written: LocalNode =
      payload === null
        ? { ...base, deletedLocally: true }
        : {
            ...base,
            label: payload.label ?? base.label,
            metadata: payload.metadata ?? base.metadata,
            parentNodeId: payload.parentNodeId !== undefined ? payload.parentNodeId : base.parentNodeId,
            position: payload.position ?? base.position,
            contentJson: payload.content !== undefined ? JSON.stringify(payload.content) : base.contentJson,
          };
    return { node: written, outbox: coalesced.op };
  });
  if (refusal !== null) throw new Error(refusal);
  return result;
}

/** A note's payload with the given text; `parentNodeId` and `position` as given or top level and first. */
export function notePayload(label: string, text: string, fields: Partial<OutboxPayload> = {}): OutboxPayload {
  return {
    label,
    metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
    content: { text },
    parentNodeId: null,
    position: 0,
    ...fields,
  };
}

export function folderPayload(label: string, parentNodeId: string | null = null): OutboxPayload {
  return { label, metadata: { type: 'folder', schema: 'qm.folder.v1' }, content: null, parentNodeId, position: 0 };
}
