// One SQL connection over the vault commands. The native side serialises vault work across the whole process,
// but not the order of one page's calls: this queue keeps a connection's statements in the order they were made,
// which transactions depend on.

import { isJsonObject } from '../client';

import {
  decodeRows,
  decodeValueArrays,
  encodeSqlValues,
  type SqlParam,
  type ValueArrays,
  type VaultRow,
} from './values';

/** The host's JSON vault commands the offline store calls. */
export type VaultCommand =
  | 'vault_exists'
  | 'vault_open'
  | 'vault_discard'
  | 'vault_close'
  | 'vault_execute'
  | 'vault_run'
  | 'vault_batch'
  | 'vault_query'
  | 'vault_media_delete'
  | 'vault_media_clear'
  | 'vault_media_retain';

/** Calls one JSON command of the host; resolves with its decoded JSON reply. */
export type InvokeCommand = (command: VaultCommand, args: Record<string, unknown>) => Promise<unknown>;

export interface MediaWriteHeaders {
  readonly 'qm-vault-handle': string;
  readonly 'qm-attachment-id': string;
}

/** The host's vault commands: the JSON ones through `invoke`, and the two that move attachment bytes raw. */
export interface VaultNativeApi {
  readonly invoke: InvokeCommand;
  /** `vault_media_write`: the bytes are the request body, the handle and id travel as headers. */
  writeMedia(bytes: Uint8Array, headers: MediaWriteHeaders): Promise<unknown>;
  /** `vault_media_read`: the stored bytes, none when there is no item. */
  readMedia(args: { readonly handle: string; readonly attachmentId: string }): Promise<Uint8Array>;
}

/** One statement of a batch, with the values bound to it. */
export interface BatchStatement {
  readonly sql: string;
  readonly values: readonly SqlParam[];
}

/**
 * The vault's change mark: the connection's count of changed rows and its count of other connections' commits. While
 * it stays equal, nothing in the vault was written; a write that was undone moves it all the same.
 */
export interface ChangeMark {
  readonly changes: number;
  readonly dataVersion: number;
}

/**
 * What a batch writes. A refetchable batch holds only a copy of what the service gives again (a fetched note's body):
 * the host commits it without waiting for the disk, and the next durable commit syncs it too. Every other write,
 * the user's above all, is durable.
 */
export type BatchKind = 'durable' | 'refetchable';

/** A guarded batch: run and kept, with its read's rows and the mark after it; or not run, the vault having changed. */
export type GuardedBatchResult =
  | { readonly ok: true; readonly rows: VaultRow[]; readonly mark: ChangeMark }
  | { readonly ok: false; readonly error: 'STALE' };

/** What a write needs of a connection: the statement runs at once, or is collected for a batch. */
export interface SqlWriter {
  run(sql: string, values?: readonly SqlParam[]): Promise<void>;
}

/** What the schema and the store need of a connection. */
export interface SqlConnection extends SqlWriter {
  execute(sql: string): Promise<void>;
  /**
   * Runs the statements as one transaction in one command, all or nothing (`vault_batch`). With `read`, a statement
   * that only reads runs last in the same transaction and its rows are the answer; without, the answer is no rows.
   */
  batch(statements: readonly BatchStatement[], read?: BatchStatement): Promise<VaultRow[]>;
  /**
   * `batch`, run only while the vault's mark is still `since` (the host checks it inside the batch's transaction,
   * before the first statement); answers the mark after it, which the next guarded batch may give as `since`.
   */
  guardedBatch(
    statements: readonly BatchStatement[],
    read: BatchStatement,
    since: ChangeMark,
    kind?: BatchKind,
  ): Promise<GuardedBatchResult>;
  query(sql: string, values?: readonly SqlParam[]): Promise<VaultRow[]>;
  /** The same read with its rows in the compact form: for many rows, a reply of about a third of the bytes. */
  queryArrays(sql: string, values?: readonly SqlParam[]): Promise<ValueArrays>;
  beginTransaction(): Promise<void>;
  commitTransaction(): Promise<void>;
  rollbackTransaction(): Promise<void>;
}

export const CONNECTION_CLOSED_MESSAGE = 'Vault database is closed';

/** Statements collected for one batch: the writes of one save reach the vault together, in one commit. */
export class StatementBatch implements SqlWriter {
  readonly statements: BatchStatement[] = [];

  run(sql: string, values: readonly SqlParam[] = []): Promise<void> {
    this.statements.push({ sql, values });
    return Promise.resolve();
  }
}

// A failed batch answers its vault code, followed by the index of the statement that caused it, if one did.
const BATCH_FAILURE = /^([A-Z_]+) at statement (\d+)$/;

/** A batch that failed at one statement; nothing of the batch was kept. The message is the vault code alone. */
export class VaultBatchError extends Error {
  readonly code: string;
  readonly statement: number;

  constructor(code: string, statement: number) {
    super(code);
    this.name = 'VaultBatchError';
    this.code = code;
    this.statement = statement;
  }
}

// The code of a guarded batch that did not run because the vault changed since its mark.
const STALE = 'STALE';

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The reply of a guarded batch: {"rows": rows, "mark": {"changes": n, "dataVersion": n}}. */
function decodeGuardedReply(reply: unknown): GuardedBatchResult {
  const mark = isJsonObject(reply) ? reply['mark'] : undefined;
  if (!isJsonObject(reply) || !isJsonObject(mark)) throw new Error('Malformed vault reply');
  const { changes, dataVersion } = mark;
  if (!isCount(changes) || !isCount(dataVersion)) throw new Error('Malformed vault reply');
  return { ok: true, rows: decodeRows(reply['rows']), mark: { changes, dataVersion } };
}

/** The vault code of a rejection from a vault command (a bare code, or a batch's code with its statement). */
export function vaultErrorCode(error: unknown): unknown {
  const text = error instanceof Error ? error.message : error;
  if (typeof text !== 'string') return text;
  return BATCH_FAILURE.exec(text)?.[1] ?? text;
}

export class VaultConnection implements SqlConnection {
  private readonly invoke: InvokeCommand;
  private readonly vaultHandle: string;
  private tail: Promise<unknown> = Promise.resolve();
  private closed = false;
  private closing: Promise<void> | null = null;

  constructor(invoke: InvokeCommand, handle: string) {
    this.invoke = invoke;
    this.vaultHandle = handle;
  }

  get handle(): string {
    return this.vaultHandle;
  }

  execute(sql: string): Promise<void> {
    return this.enqueue(async () => {
      await this.invoke('vault_execute', { handle: this.vaultHandle, sql });
    });
  }

  run(sql: string, values: readonly SqlParam[] = []): Promise<void> {
    return this.withEncoded(values, (encoded) =>
      this.enqueue(async () => {
        await this.invoke('vault_run', { handle: this.vaultHandle, sql, values: encoded });
      }),
    );
  }

  batch(statements: readonly BatchStatement[], read?: BatchStatement): Promise<VaultRow[]> {
    if (statements.length === 0 && read === undefined) return this.enqueue(() => Promise.resolve([]));
    return this.sendBatch(statements, read, undefined, (reply) => (read === undefined ? [] : decodeRows(reply)));
  }

  async guardedBatch(
    statements: readonly BatchStatement[],
    read: BatchStatement,
    since: ChangeMark,
    kind: BatchKind = 'durable',
  ): Promise<GuardedBatchResult> {
    try {
      return await this.sendBatch(statements, read, since, decodeGuardedReply, kind);
    } catch (error: unknown) {
      if (vaultErrorCode(error) === STALE) return { ok: false, error: STALE };
      throw error;
    }
  }

  private sendBatch<T>(
    statements: readonly BatchStatement[],
    read: BatchStatement | undefined,
    guard: ChangeMark | undefined,
    decode: (reply: unknown) => T,
    kind: BatchKind = 'durable',
  ): Promise<T> {
    const encode = ({ sql, values }: BatchStatement) => ({ sql, values: encodeSqlValues(values) });
    let args: Record<string, unknown>;
    try {
      args = { handle: this.vaultHandle, statements: statements.map(encode) };
      if (read !== undefined) args['read'] = encode(read);
      if (guard !== undefined) args['guard'] = { changes: guard.changes, dataVersion: guard.dataVersion };
      if (kind === 'refetchable') args['kind'] = kind;
    } catch (error) {
      return Promise.reject(error);
    }
    return this.enqueue(async () => {
      try {
        return decode(await this.invoke('vault_batch', args));
      } catch (error: unknown) {
        const failure = typeof error === 'string' ? BATCH_FAILURE.exec(error) : null;
        if (failure !== null) throw new VaultBatchError(failure[1] ?? '', Number(failure[2]));
        throw error;
      }
    });
  }

  query(sql: string, values: readonly SqlParam[] = []): Promise<VaultRow[]> {
    return this.withEncoded(values, (encoded) =>
      this.enqueue(async () =>
        decodeRows(await this.invoke('vault_query', { handle: this.vaultHandle, sql, values: encoded })),
      ),
    );
  }

  queryArrays(sql: string, values: readonly SqlParam[] = []): Promise<ValueArrays> {
    return this.withEncoded(values, (encoded) =>
      this.enqueue(async () =>
        decodeValueArrays(
          await this.invoke('vault_query', { handle: this.vaultHandle, sql, values: encoded, form: 'arrays' }),
        ),
      ),
    );
  }

  beginTransaction(): Promise<void> {
    return this.execute('BEGIN');
  }

  commitTransaction(): Promise<void> {
    return this.execute('COMMIT');
  }

  rollbackTransaction(): Promise<void> {
    return this.execute('ROLLBACK');
  }

  /** Closed at once for new calls; the native close waits for the call that is running. */
  close(): Promise<void> {
    if (this.closing !== null) return this.closing;
    this.closed = true;
    this.closing = this.tail.then(async () => {
      await this.invoke('vault_close', { handle: this.vaultHandle });
    });
    return this.closing;
  }

  // A bad value fails the call before anything is sent or queued.
  private withEncoded<T>(values: readonly SqlParam[], send: (encoded: unknown[]) => Promise<T>): Promise<T> {
    let encoded: unknown[];
    try {
      encoded = encodeSqlValues(values);
    } catch (error) {
      return Promise.reject(error);
    }
    return send(encoded);
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new Error(CONNECTION_CLOSED_MESSAGE));
    const result = this.tail.then(() => {
      if (this.closed) throw new Error(CONNECTION_CLOSED_MESSAGE);
      return work();
    });
    this.tail = result.catch(() => undefined);
    return result;
  }
}

const transactionDepths = new WeakMap<SqlConnection, number>();
const rollbacks = new WeakMap<SqlConnection, number>();

/** Whether a transaction of `withTransaction` is open on the connection: its writes may still be rolled back. */
export function inTransaction(connection: SqlConnection): boolean {
  return (transactionDepths.get(connection) ?? 0) > 0;
}

/** Transactions of the connection that ended rolled back: rows read while one was open may never have been kept. */
export function rolledBackTransactions(connection: SqlConnection): number {
  return rollbacks.get(connection) ?? 0;
}

/**
 * Runs work inside one transaction of the connection. Nested calls join the outer transaction, so an operation
 * may call others that open their own; an error that reaches the outermost call rolls back the whole.
 */
export async function withTransaction<T>(connection: SqlConnection, work: () => Promise<T>): Promise<T> {
  const depth = transactionDepths.get(connection) ?? 0;
  if (depth > 0) {
    transactionDepths.set(connection, depth + 1);
    try {
      return await work();
    } finally {
      transactionDepths.set(connection, depth);
    }
  }
  await connection.beginTransaction();
  transactionDepths.set(connection, 1);
  try {
    const result = await work();
    await connection.commitTransaction();
    return result;
  } catch (error) {
    try {
      await connection.rollbackTransaction();
    } catch {
      // The work's error is the one worth reporting; a failed rollback leaves nothing more to do.
    }
    rollbacks.set(connection, rolledBackTransactions(connection) + 1);
    throw error;
  } finally {
    transactionDepths.set(connection, depth);
  }
}
