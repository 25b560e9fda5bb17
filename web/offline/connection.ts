// One SQL connection over the vault commands. The native side serialises vault work across the whole process,
// but not the order of one page's calls: this queue keeps a connection's statements in the order they were made,
// which transactions depend on.

import { decodeRows, encodeSqlValues, type SqlParam, type VaultRow } from './values';

/** Calls one JSON command of the host; resolves with its decoded JSON reply. */
export type InvokeCommand = (command: string, args: Record<string, unknown>) => Promise<unknown>;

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

/** What the schema and the store need of a connection. */
export interface SqlConnection {
  execute(sql: string): Promise<void>;
  run(sql: string, values?: readonly SqlParam[]): Promise<void>;
  query(sql: string, values?: readonly SqlParam[]): Promise<VaultRow[]>;
  beginTransaction(): Promise<void>;
  commitTransaction(): Promise<void>;
  rollbackTransaction(): Promise<void>;
}

export const CONNECTION_CLOSED_MESSAGE = 'Vault database is closed';

export class VaultConnection implements SqlConnection {
  private readonly m_invoke: InvokeCommand;
  private readonly m_handle: string;
  private m_tail: Promise<unknown> = Promise.resolve();
  private m_closed = false;
  private m_closing: Promise<void> | null = null;

  constructor(invoke: InvokeCommand, handle: string) {
    this.m_invoke = invoke;
    this.m_handle = handle;
  }

  get handle(): string {
    return this.m_handle;
  }

  execute(sql: string): Promise<void> {
    return this.enqueue(async () => {
      await this.m_invoke('vault_execute', { handle: this.m_handle, sql });
    });
  }

  run(sql: string, values: readonly SqlParam[] = []): Promise<void> {
    return this.withEncoded(values, (encoded) =>
      this.enqueue(async () => {
        await this.m_invoke('vault_run', { handle: this.m_handle, sql, values: encoded });
      }),
    );
  }

  query(sql: string, values: readonly SqlParam[] = []): Promise<VaultRow[]> {
    return this.withEncoded(values, (encoded) =>
      this.enqueue(async () =>
        decodeRows(await this.m_invoke('vault_query', { handle: this.m_handle, sql, values: encoded })),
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
    if (this.m_closing !== null) return this.m_closing;
    this.m_closed = true;
    this.m_closing = this.m_tail.then(async () => {
      await this.m_invoke('vault_close', { handle: this.m_handle });
    });
    return this.m_closing;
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
    if (this.m_closed) return Promise.reject(new Error(CONNECTION_CLOSED_MESSAGE));
    const result = this.m_tail.then(() => {
      if (this.m_closed) throw new Error(CONNECTION_CLOSED_MESSAGE);
      return work();
    });
    this.m_tail = result.catch(() => undefined);
    return result;
  }
}

const transactionDepths = new WeakMap<SqlConnection, number>();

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
    throw error;
  } finally {
    transactionDepths.set(connection, depth);
  }
}
