// The outbox: how a new local write merges into a node's queued operation, how payloads are hashed and compared,
// and how the queue is pushed to the service and each answer settled. The rows themselves are read and written
// through the store's operations.

import { isJsonObject } from '../client';
import { type OutboxOp, type OutboxOpType, type OutboxPayload, QUEUED_AFRESH } from './records';
import type { EngineRuntime } from './runtime';
import {
  currentUserId,
  describeFailure,
  metadataInput,
  sameUserId,
  type ServiceFailure,
  type ServiceNode,
  type SyncClient,
} from './service-port';
import type { VaultStore } from './store';
import { fromServiceNode } from './sync-merges';

// ---- hashing and comparing payloads --------------------------------------------------------------------------

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

function fnv1a(text: string): string {
  let hash = FNV_OFFSET;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** FNV-1a of the payload's fixed-order JSON; the empty text for a delete, which has none. */
export function outboxContentHash(payload: OutboxPayload | null): string {
  if (payload === null) return '';
  return fnv1a(
    JSON.stringify({
      label: payload.label,
      metadata: payload.metadata ?? {},
      content: payload.content ?? null,
      parentNodeId: payload.parentNodeId ?? null,
      position: payload.position ?? 0,
    }),
  );
}

function sortedDeep(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedDeep);
  if (!isJsonObject(value)) return value === undefined ? null : value;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort((a, b) => a.localeCompare(b))) sorted[key] = sortedDeep(value[key]);
  return sorted;
}

function withoutKeys(metadata: unknown, keys: readonly string[]): Record<string, unknown> {
  const copy: Record<string, unknown> = isJsonObject(metadata) ? { ...metadata } : {};
  for (const key of keys) delete copy[key];
  return copy;
}

/** The payload as two sides compare it: keys sorted at every depth, absent fields as null. */
export function canonicalPayload(payload: {
  readonly label?: unknown;
  readonly metadata?: unknown;
  readonly content?: unknown;
  readonly parentNodeId?: unknown;
  readonly position?: unknown;
}): unknown {
  return sortedDeep({
    label: payload.label ?? null,
    metadata: withoutKeys(payload.metadata, ['contentCompression']),
    content: payload.content ?? null,
    parentNodeId: payload.parentNodeId ?? null,
    position: payload.position ?? 0,
  });
}

/**
 * Metadata keys the node operations write themselves: a gallery's item count is derived from its content, which
 * is compared in its own right.
 */
const DERIVED_METADATA_KEYS = ['galleryItemCount'] as const;

/**
 * Whether the service's node is what this entry last sent, i.e. the write was applied though its answer was lost.
 * Only what the write decides is compared: a create sends no position (the service places the node) and the
 * node operations add derived metadata, so neither may turn the user's own write into a conflict.
 */
export function sameAsSent(entry: OutboxOp, node: ServiceNode): boolean {
  const sent = entry.sentPayload;
  if (sent === null || (entry.sentOpType !== 'create' && entry.sentOpType !== 'update')) return false;
  if (
    entry.sentContentHash !== null &&
    entry.sentContentHash !== '' &&
    entry.sentContentHash !== outboxContentHash(sent)
  )
    return false;
  const isCreate = entry.sentOpType === 'create';
  const comparable = (fields: Parameters<typeof canonicalPayload>[0]) =>
    JSON.stringify(
      canonicalPayload({
        ...fields,
        metadata: withoutKeys(fields.metadata, DERIVED_METADATA_KEYS),
        position: isCreate ? 0 : fields.position,
      }),
    );
  return (
    comparable(sent) ===
    comparable({
      label: node.label,
      metadata: node.metadata,
      content: node.content,
      parentNodeId: node.parentNodeId,
      position: node.position,
    })
  );
}

// ---- the coalescing algebra -----------------------------------------------------------------------------------

export type CoalesceResult =
  | { readonly kind: 'upsert'; readonly op: OutboxOp }
  | { readonly kind: 'cancel' }
  | { readonly kind: 'reject'; readonly reason: string };

export interface CoalesceInput {
  readonly existing: OutboxOp | null;
  readonly opType: OutboxOpType;
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly localWriteSeq: number;
  readonly payload: OutboxPayload | null;
  readonly baseContentVersion: number | null;
  readonly opId: string;
  readonly message: EngineRuntime['message'];
  readonly now?: string;
}

interface EntryFields {
  readonly opId: string;
  readonly opType: OutboxOpType;
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly localWriteSeq: number;
  readonly payload: OutboxPayload | null;
  readonly baseContentVersion: number | null;
}

function freshEntry(fields: EntryFields, now: string): OutboxOp {
  const payload = fields.opType === 'delete' ? null : fields.payload;
  return {
    opId: fields.opId,
    opType: fields.opType,
    nodeId: fields.nodeId,
    parentNodeId: fields.parentNodeId,
    baseContentVersion: fields.opType === 'create' ? null : fields.baseContentVersion,
    payload,
    contentHash: outboxContentHash(payload),
    localWriteSeq: fields.localWriteSeq,
    ...QUEUED_AFRESH,
    createdAt: now,
    updatedAt: now,
  };
}

/** A queued entry sent again from the start on the given version, as if it had never been sent or refused. */
export function requeuedEntry(entry: OutboxOp, baseContentVersion: number | null, now: string): OutboxOp {
  return { ...entry, baseContentVersion, ...QUEUED_AFRESH, updatedAt: now };
}

/** A merged entry keeps what was sent, its age and its flight; a conflict or a limit hold is lifted. */
function mergedEntry(queued: OutboxOp, fields: EntryFields, now: string): OutboxOp {
  const fresh = freshEntry(fields, now);
  return {
    ...fresh,
    baseContentVersion: fields.baseContentVersion,
    status: queued.status === 'in_flight' ? 'in_flight' : 'pending',
    sentLocalWriteSeq: queued.sentLocalWriteSeq,
    sentOpType: queued.sentOpType,
    sentContentHash: queued.sentContentHash,
    sentBaseContentVersion: queued.sentBaseContentVersion,
    sentPayload: queued.sentPayload,
    createdAt: queued.createdAt,
  };
}

/** Merges a new local write of a node into its queued operation. Never throws: a forbidden pair is a reject. */
export function coalesceOutbox(input: CoalesceInput): CoalesceResult {
  const now = input.now ?? new Date().toISOString();
  const queued = input.existing;
  const fields: EntryFields = {
    opId: input.opId,
    opType: input.opType,
    nodeId: input.nodeId,
    parentNodeId: input.parentNodeId,
    localWriteSeq: input.localWriteSeq,
    payload: input.payload,
    baseContentVersion: input.baseContentVersion,
  };
  if (queued === null) return { kind: 'upsert', op: freshEntry(fields, now) };
  const keep = { opId: queued.opId, nodeId: queued.nodeId, localWriteSeq: input.localWriteSeq };
  const pair = `${queued.opType}+${input.opType}`;
  switch (pair) {
    case 'create+update':
      return {
        kind: 'upsert',
        op: mergedEntry(
          queued,
          {
            ...keep,
            opType: 'create',
            parentNodeId: input.payload?.parentNodeId ?? queued.parentNodeId,
            payload: input.payload,
            baseContentVersion: null,
          },
          now,
        ),
      };
    case 'create+delete':
      if (queued.sentLocalWriteSeq === null) return { kind: 'cancel' };
      return {
        kind: 'upsert',
        op: mergedEntry(
          queued,
          {
            ...keep,
            opType: 'delete',
            parentNodeId: queued.parentNodeId,
            payload: null,
            baseContentVersion: queued.sentBaseContentVersion ?? queued.baseContentVersion ?? 1,
          },
          now,
        ),
      };
    case 'update+update':
    case 'update+delete':
      return {
        kind: 'upsert',
        op: mergedEntry(
          queued,
          {
            ...keep,
            opType: input.opType,
            parentNodeId: queued.parentNodeId,
            payload: input.opType === 'update' ? input.payload : null,
            baseContentVersion: queued.baseContentVersion,
          },
          now,
        ),
      };
    case 'delete+update':
      return { kind: 'reject', reason: input.message('outboxAlgebra.cannotUpdatePendingDelete') };
    case 'delete+delete':
      return {
        kind: 'upsert',
        op: {
          ...queued,
          localWriteSeq: input.localWriteSeq,
          status: queued.status === 'in_flight' ? 'in_flight' : 'pending',
          conflictKind: null,
          remoteContentVersion: null,
          error: null,
          updatedAt: now,
        },
      };
    default:
      return { kind: 'reject', reason: `Unsupported coalesce ${queued.opType}+${input.opType}` };
  }
}

// ---- pushing ---------------------------------------------------------------------------------------------------

export type PushReason = 'auth' | 'empty' | 'transient' | 'blocked' | 'conflict' | 'ok';

export interface PushResult {
  readonly reason: PushReason;
  readonly processed: number;
  readonly message?: string;
}

export const ACCOUNT_LIMIT_TEXT =
  'Account item limit reached. Your changes are saved on this device. Remove unneeded items, then retry sync.';
export const TREE_DEPTH_TEXT =
  'Tree depth limit reached. Your changes are saved on this device. Retry sync after the limit is resolved.';

/** Limit refusals that older versions stored as access conflicts; they are service limits, not lost access. */
const STORED_LIMIT_REFUSAL =
  /^(?:Node limit reached \(\d+\/\d+\)|Maximum nodes per user limit exceeded|Maximum tree depth limit exceeded)$/;

/** Held back until the members of the node's shared folder have its key; the node itself exists. */
export const SHARE_KEYS_HOLD = 'share_keys';

function isShareInheritanceFailure(error: unknown): boolean {
  return describeFailure(error).code === 'SHARE_INHERITANCE_FAILED';
}

function limitOf(failure: ServiceFailure): unknown {
  return isJsonObject(failure.responseBody) ? failure.responseBody['limit'] : undefined;
}

interface PushContext {
  readonly store: VaultStore;
  readonly client: SyncClient;
  readonly runtime: EngineRuntime;
  readonly owner: string | null;
}

function ownerMismatch(context: PushContext, processed: number): PushResult {
  return {
    reason: 'auth',
    processed,
    message: context.runtime.message('offlineRepository.vaultBelongsToOtherAccount'),
  };
}

function foreignOwner(context: PushContext): boolean {
  if (context.owner === null) return false;
  const user = currentUserId(context.client);
  return user === null || !sameUserId(user, context.owner);
}

/** What was sent, falling back to the entry's current state for an entry not sent before. */
function sendingOf(entry: OutboxOp): { opType: OutboxOpType; payload: OutboxPayload | null; base: number | null } {
  return {
    opType: entry.sentOpType ?? entry.opType,
    payload: entry.sentPayload ?? entry.payload,
    base: entry.sentLocalWriteSeq !== null ? entry.sentBaseContentVersion : entry.baseContentVersion,
  };
}

function parentOf(entry: OutboxOp): string | null {
  return entry.sentPayload?.parentNodeId ?? entry.payload?.parentNodeId ?? entry.parentNodeId;
}

type Sent = { readonly version: number; readonly node: ServiceNode | null };

async function send(client: SyncClient, entry: OutboxOp): Promise<Sent> {
  const { opType, payload, base } = sendingOf(entry);
  switch (opType) {
    case 'create': {
      if (payload === null) throw new Error('create outbox missing payload');
      const node = await client.nodes.create({
        nodeId: entry.nodeId,
        label: payload.label ?? '',
        metadata: metadataInput(payload.metadata ?? {}),
        ...(payload.content !== undefined && payload.content !== null ? { content: payload.content } : {}),
        parentNodeId: payload.parentNodeId ?? entry.parentNodeId,
      });
      return { version: node.contentVersion ?? 1, node };
    }
    case 'update': {
      if (payload === null) throw new Error('update outbox missing payload');
      if (base === null) throw new Error('update missing base version');
      const node = await client.nodes.update(entry.nodeId, {
        ...(payload.label !== undefined ? { label: payload.label } : {}),
        ...(payload.metadata !== undefined ? { metadata: metadataInput(payload.metadata ?? {}) } : {}),
        ...(payload.content !== undefined ? { content: payload.content } : {}),
        ...(payload.position !== undefined ? { position: payload.position } : {}),
        expectedVersion: base,
      });
      return { version: node.contentVersion, node };
    }
    case 'delete':
      if (base === null) throw new Error('delete missing base version');
      await client.nodes.delete(entry.nodeId, base);
      return { version: base, node: null };
  }
}

function ackOf(entry: OutboxOp, sent: Sent) {
  return {
    kind: 'ack' as const,
    serverVersion: sent.version,
    serverNode: sent.node === null ? null : fromServiceNode(sent.node, entry.localWriteSeq),
  };
}

/** Before a create found on the service counts as done, the members of its shared folder get its key. */
async function inheritIfCreate(client: SyncClient, entry: OutboxOp): Promise<void> {
  if (entry.sentOpType === 'create') await client.nodes.inheritShareKeys(entry.nodeId);
}

type Verdict =
  | { readonly kind: 'settled'; readonly accepted: boolean; readonly hold?: string; readonly conflict?: string }
  | { readonly kind: 'stop'; readonly result: PushResult };

/** What the service said about a node whose write lost its answer; a failed read says nothing. */
type Check =
  | { readonly kind: 'found'; readonly node: ServiceNode }
  | { readonly kind: 'absent' }
  | { readonly kind: 'failed'; readonly error: unknown };

async function checkNode(client: SyncClient, nodeId: string): Promise<Check> {
  try {
    return { kind: 'found', node: await client.nodes.retrieve(nodeId, true) };
  } catch (error: unknown) {
    return describeFailure(error).statusCode === 404 ? { kind: 'absent' } : { kind: 'failed', error };
  }
}

/**
 * A check that got no answer decides nothing: the entry stays queued with what was sent and the push stops, so
 * that the next sync sends it again and checks again.
 */
async function checkFailed(context: PushContext, entry: OutboxOp, error: unknown, processed: number): Promise<Verdict> {
  const { statusCode, code, message } = describeFailure(error);
  await context.store.settleOutbox(entry, { kind: 'pending', message: null });
  const reason = statusCode === 401 || code === 'NOT_AUTHENTICATED' ? 'auth' : 'transient';
  return { kind: 'stop', result: { reason, processed, message } };
}

/** Settles a failed request by what the service said; only a lost session or a transient failure stops the push. */
async function settleFailure(
  context: PushContext,
  entry: OutboxOp,
  sentBefore: boolean,
  error: unknown,
  processed: number,
): Promise<Verdict> {
  const { store, client, runtime } = context;
  if (foreignOwner(context)) return { kind: 'stop', result: ownerMismatch(context, processed) };
  const failure = describeFailure(error);
  const { statusCode: status, code, message } = failure;
  if (status === 401 || code === 'NOT_AUTHENTICATED') {
    await store.settleOutbox(entry, { kind: 'pending' });
    return { kind: 'stop', result: { reason: 'auth', processed, message } };
  }
  const limit = limitOf(failure);
  if (code === 'QUOTA_EXCEEDED' || (status === 403 && (limit === 'maxNodesPerUser' || limit === 'maxTreeDepth'))) {
    const policy = limit === 'maxTreeDepth';
    const hold = policy ? TREE_DEPTH_TEXT : ACCOUNT_LIMIT_TEXT;
    await store.settleOutbox(entry, {
      kind: 'pending',
      blocked: policy ? 'policy' : 'quota',
      message: hold,
      rejected: !sentBefore,
    });
    return { kind: 'settled', accepted: false, hold };
  }
  if (status === 403) {
    await store.settleOutbox(entry, { kind: 'conflict', conflictKind: 'access', message });
    return { kind: 'settled', accepted: false, conflict: message };
  }
  if (status === 404) {
    if (sentBefore && entry.sentOpType === 'delete') {
      await store.settleOutbox(entry, { kind: 'ack', serverVersion: sendingOf(entry).base ?? 1, serverNode: null });
      return { kind: 'settled', accepted: true };
    }
    await store.settleOutbox(entry, { kind: 'conflict', conflictKind: 'deleted', message });
    return { kind: 'settled', accepted: false, conflict: message };
  }
  if (status === 409 || code === 'VERSION_CONFLICT') {
    const check = await checkNode(client, entry.nodeId);
    if (check.kind === 'failed') return checkFailed(context, entry, check.error, processed);
    const node = check.kind === 'found' ? check.node : null;
    if (node !== null && sameAsSent(entry, node)) {
      await inheritIfCreate(client, entry);
      await store.settleOutbox(entry, ackOf(entry, { version: node.contentVersion, node }));
      return { kind: 'settled', accepted: true };
    }
    await store.settleOutbox(entry, {
      kind: 'conflict',
      conflictKind: 'version',
      message,
      remoteContentVersion: node?.contentVersion ?? null,
    });
    return { kind: 'settled', accepted: false, conflict: message };
  }
  const namesDuplicate = /duplicate|unique|already exists/i.test(message);
  if (status === 500 || namesDuplicate) {
    const check = await checkNode(client, entry.nodeId);
    if (check.kind === 'failed') return checkFailed(context, entry, check.error, processed);
    const node = check.kind === 'found' ? check.node : null;
    if (node !== null && sameAsSent(entry, node)) {
      await inheritIfCreate(client, entry);
      await store.settleOutbox(entry, ackOf(entry, { version: node.contentVersion, node }));
      return { kind: 'settled', accepted: true };
    }
    if (node !== null && (namesDuplicate || node.contentVersion > (entry.sentBaseContentVersion ?? 0))) {
      const mismatch = runtime.message('vaultStore.ambiguousMutationMismatch');
      await store.settleOutbox(entry, {
        kind: 'conflict',
        conflictKind: 'version',
        message: mismatch,
        remoteContentVersion: node.contentVersion,
      });
      return { kind: 'settled', accepted: false, conflict: mismatch };
    }
  }
  await store.settleOutbox(entry, { kind: 'pending', message: null });
  return { kind: 'stop', result: { reason: 'transient', processed, message } };
}

/** Lifts limit refusals stored as access conflicts, each through a local write so that it is sent again. */
async function releaseStoredLimitRefusals(store: VaultStore): Promise<void> {
  const refused = (await store.listOutbox()).filter(
    (op) => op.status === 'conflict' && op.conflictKind === 'access' && STORED_LIMIT_REFUSAL.test(op.error ?? ''),
  );
  for (const op of refused)
    await store.mutateLocalNode(op.nodeId, (_node, current) =>
      current !== null && current.opId === op.opId && current.status === 'conflict' && current.error === op.error
        ? { outbox: { ...current, status: 'pending', conflictKind: null, error: null } }
        : {},
    );
}

/** A create whose key could not reach its shared folder's members: only the key hand-over is tried again. */
async function retryShareKeys(context: PushContext, entry: OutboxOp, processed: number): Promise<Verdict> {
  const { store, client } = context;
  try {
    await client.nodes.inheritShareKeys(entry.nodeId);
    const node = await client.nodes.retrieve(entry.nodeId, true);
    if (foreignOwner(context)) return { kind: 'stop', result: ownerMismatch(context, processed) };
    await store.settleOutbox(entry, ackOf(entry, { version: node.contentVersion, node }));
    return { kind: 'settled', accepted: true };
  } catch (error: unknown) {
    if (isShareInheritanceFailure(error) || describeFailure(error).statusCode === null) {
      await store.settleOutbox(entry, {
        kind: 'pending',
        blocked: SHARE_KEYS_HOLD,
        message: describeFailure(error).message,
      });
      return { kind: 'stop', result: { reason: 'transient', processed, message: describeFailure(error).message } };
    }
    return settleFailure(context, entry, true, error, processed);
  }
}

/** Sends the queued operations in write order and settles each answer. */
export async function pushOutbox(
  store: VaultStore,
  client: SyncClient,
  runtime: EngineRuntime,
  owner: string | null,
): Promise<PushResult> {
  const context: PushContext = { store, client, runtime, owner };
  if (!client.isAuthenticated())
    return { reason: 'auth', processed: 0, message: runtime.message('offlineRepository.authRequiredToSync') };
  if (foreignOwner(context)) return ownerMismatch(context, 0);
  await store.recoverInFlightOutbox();
  await releaseStoredLimitRefusals(store);
  const queue = (await store.listOutbox())
    .filter((op) => op.status === 'pending' || op.status === 'in_flight')
    .sort((a, b) => a.localWriteSeq - b.localWriteSeq);
  if (queue.length === 0) return { reason: 'empty', processed: 0 };

  let processed = 0;
  let holdMessage: string | null = null;
  let conflictMessage: string | null = null;
  for (const queued of queue) {
    if (queued.opType === 'create') {
      const parent = parentOf(queued);
      const parentEntry = parent === null ? null : await store.getOutboxForNode(parent);
      if (parentEntry?.opType === 'create') continue;
    }
    if (foreignOwner(context)) return ownerMismatch(context, processed);
    const sentBefore = queued.sentLocalWriteSeq !== null;
    const entry = await store.markOutboxInFlight(queued);
    if (entry === null) continue;

    let verdict: Verdict;
    if (queued.conflictKind === SHARE_KEYS_HOLD && entry.sentOpType === 'create') {
      verdict = await retryShareKeys(context, entry, processed);
    } else {
      try {
        const sent = await send(client, entry);
        if (foreignOwner(context)) return ownerMismatch(context, processed);
        await store.settleOutbox(entry, ackOf(entry, sent));
        verdict = { kind: 'settled', accepted: true };
      } catch (error: unknown) {
        if (isShareInheritanceFailure(error) && !foreignOwner(context)) {
          // The node exists on the service; only its key hand-over failed.
          const message = describeFailure(error).message;
          await store.settleOutbox(entry, { kind: 'pending', blocked: SHARE_KEYS_HOLD, message });
          verdict = { kind: 'stop', result: { reason: 'transient', processed, message } };
        } else {
          verdict = await settleFailure(context, entry, sentBefore, error, processed);
        }
      }
    }
    if (verdict.kind === 'stop') return verdict.result;
    if (verdict.accepted) processed += 1;
    if (verdict.hold !== undefined) holdMessage = verdict.hold;
    if (verdict.conflict !== undefined) conflictMessage = verdict.conflict;
  }
  if (holdMessage !== null) return { reason: 'blocked', processed, message: holdMessage };
  if (conflictMessage !== null) return { reason: 'conflict', processed, message: conflictMessage };
  return { reason: 'ok', processed };
}
