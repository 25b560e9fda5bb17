// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { StatementBatch, VaultBatchError, VaultConnection, vaultErrorCode } from './connection';

/** A host whose replies the test releases one at a time, recording what was sent. */
function gatedHost() {
  const sent: string[] = [];
  const releases: (() => void)[] = [];
  const invoke = (command: string, args: Record<string, unknown>): Promise<unknown> => {
    sent.push(`${command}:${String(args['sql'] ?? '')}`);
    return new Promise((resolve) => releases.push(() => resolve(command === 'vault_query' ? [] : null)));
  };
  const releaseNext = async (): Promise<void> => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    releases.shift()?.();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { sent, invoke, releaseNext };
}

describe('VaultConnection', () => {
  it('sends one command at a time, in call order', async () => {
    const host = gatedHost();
    const connection = new VaultConnection(host.invoke, '1');
    const results = [connection.execute('A'), connection.run('B', [1]), connection.query('C')];
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.sent).toEqual(['vault_execute:A']);
    await host.releaseNext();
    expect(host.sent).toEqual(['vault_execute:A', 'vault_run:B']);
    await host.releaseNext();
    await host.releaseNext();
    await expect(Promise.all(results)).resolves.toEqual([undefined, undefined, []]);
  });

  it('lets the running call finish on close, rejects the waiting ones, then closes the handle', async () => {
    const host = gatedHost();
    const connection = new VaultConnection(host.invoke, '7');
    const running = connection.query('SELECT 1');
    const waiting = [connection.query('SELECT 2'), connection.run('SELECT 3')];
    await new Promise((resolve) => setTimeout(resolve, 0));
    const closing = connection.close();
    expect(connection.close()).toBe(closing);
    await expect(connection.query('SELECT 4')).rejects.toThrow('Vault database is closed');
    await host.releaseNext();
    await expect(running).resolves.toEqual([]);
    for (const call of waiting) await expect(call).rejects.toThrow('Vault database is closed');
    expect(host.sent).toEqual(['vault_query:SELECT 1', 'vault_close:']);
    await host.releaseNext();
    await expect(closing).resolves.toBeUndefined();
  });

  it('fails a call with a bad value before sending anything, and keeps going after it', async () => {
    const host = gatedHost();
    const connection = new VaultConnection(host.invoke, '1');
    await expect(connection.run('INSERT', [2 ** 53])).rejects.toThrow('Unsupported vault integer');
    expect(host.sent).toEqual([]);
    const next = connection.execute('NEXT');
    await host.releaseNext();
    await next;
    expect(host.sent).toEqual(['vault_execute:NEXT']);
  });

  it('passes a native rejection on unchanged and continues with the next call', async () => {
    let calls = 0;
    const connection = new VaultConnection(async () => {
      calls += 1;
      if (calls === 1) throw 'SQL';
      return null;
    }, '1');
    await expect(connection.execute('BROKEN')).rejects.toBe('SQL');
    await expect(connection.execute('FINE')).resolves.toBeUndefined();
  });

  it('sends a batch as one command with every value encoded, and nothing for a bad value or an empty list', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const connection = new VaultConnection(async (command, args) => {
      calls.push([command, args]);
      return null;
    }, '3');
    const writes = new StatementBatch();
    await writes.run('UPDATE a SET x = ?', [1.5]);
    await writes.run('DELETE FROM b');
    await connection.batch(writes.statements);
    await connection.batch([]);
    await expect(connection.batch([{ sql: 'X', values: [Number.NaN] }])).rejects.toThrow(
      'Unsupported vault SQL parameter',
    );
    expect(calls).toEqual([
      [
        'vault_batch',
        {
          handle: '3',
          statements: [
            { sql: 'UPDATE a SET x = ?', values: [{ kind: 'real', value: 1.5 }] },
            { sql: 'DELETE FROM b', values: [] },
          ],
        },
      ],
    ]);
  });

  it('sends a read with its batch and answers its decoded rows; without one, no rows and no read sent', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const connection = new VaultConnection(async (command, args) => {
      calls.push([command, args]);
      return args['read'] === undefined
        ? null
        : [{ n: { kind: 'integer', value: 7 }, b: { kind: 'blob', value: 'AQI=' } }];
    }, '3');
    const read = { sql: 'SELECT n, b FROM c WHERE k = ?', values: ['key'] };
    expect(await connection.batch([{ sql: 'DELETE FROM b', values: [] }], read)).toEqual([
      { n: 7, b: new Uint8Array([1, 2]) },
    ]);
    expect(await connection.batch([], read)).toHaveLength(1);
    expect(await connection.batch([{ sql: 'DELETE FROM b', values: [] }])).toEqual([]);
    await expect(connection.batch([], { sql: 'SELECT ?', values: [Number.POSITIVE_INFINITY] })).rejects.toThrow(
      'Unsupported vault SQL parameter',
    );
    const encodedRead = { sql: read.sql, values: [{ kind: 'text', value: 'key' }] };
    expect(calls).toEqual([
      ['vault_batch', { handle: '3', statements: [{ sql: 'DELETE FROM b', values: [] }], read: encodedRead }],
      ['vault_batch', { handle: '3', statements: [], read: encodedRead }],
      ['vault_batch', { handle: '3', statements: [{ sql: 'DELETE FROM b', values: [] }] }],
    ]);
  });

  it('turns a failure at one statement into an error with the bare code and the index', async () => {
    const answers = ['DISK_FULL at statement 4', 'CLOSED', 'invalid args `statements` for command `vault_batch`: x'];
    const connection = new VaultConnection(async () => {
      throw answers.shift();
    }, '1');
    const atStatement = await connection.batch([{ sql: 'A', values: [] }]).catch((error: unknown) => error);
    expect(atStatement).toBeInstanceOf(VaultBatchError);
    expect(atStatement).toMatchObject({ message: 'DISK_FULL', code: 'DISK_FULL', statement: 4 });
    await expect(connection.batch([{ sql: 'A', values: [] }])).rejects.toBe('CLOSED');
    await expect(connection.batch([{ sql: 'A', values: [] }])).rejects.toMatch(/^invalid args/);
  });

  it('sends a guarded batch with its mark and answers STALE as a value, any other failure as before', async () => {
    const rowsReply = [{ n: { kind: 'integer', value: 1 } }];
    const answers: unknown[] = [
      { rows: rowsReply, mark: { changes: 12, dataVersion: 3 } },
      'STALE',
      'SQL at statement 0',
      { rows: rowsReply, mark: { changes: -1, dataVersion: 3 } },
    ];
    const calls: unknown[] = [];
    const connection = new VaultConnection(async (command, args) => {
      calls.push([command, args]);
      const answer = answers.shift();
      if (typeof answer === 'string') throw answer;
      return answer;
    }, '3');
    const statements = [{ sql: 'DELETE FROM b', values: [] }];
    const read = { sql: 'SELECT 1 AS n', values: [] };
    const since = { changes: 10, dataVersion: 3 };

    expect(await connection.guardedBatch(statements, read, since)).toEqual({
      ok: true,
      rows: [{ n: 1 }],
      mark: { changes: 12, dataVersion: 3 },
    });
    expect(await connection.guardedBatch(statements, read, since)).toEqual({ ok: false, error: 'STALE' });
    await expect(connection.guardedBatch(statements, read, since)).rejects.toBeInstanceOf(VaultBatchError);
    await expect(connection.guardedBatch(statements, read, since)).rejects.toThrow('Malformed vault reply');
    expect(calls[0]).toEqual([
      'vault_batch',
      { handle: '3', statements, read, guard: { changes: 10, dataVersion: 3 } },
    ]);
  });

  it('reads the vault code of any vault rejection', () => {
    expect(vaultErrorCode('CORRUPT at statement 0')).toBe('CORRUPT');
    expect(vaultErrorCode('CORRUPT')).toBe('CORRUPT');
    expect(vaultErrorCode(new Error('SQL at statement 12'))).toBe('SQL');
    expect(vaultErrorCode('SQL at statement')).toBe('SQL at statement');
  });
});
