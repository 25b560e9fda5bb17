/// <reference types="node" />
// Runs the store's SQL on a real encrypted vault: the native command-line harness (qm_vault_harness) passes
// JSON-line requests through the host's own vault commands; this adapter makes it look like `invokeNative`.
// By default the harness keeps the vault's key in memory, so one harness process serves a whole test file:
// closing and reopening the vault models a restart of the application. With `keyring` it keeps the key in the
// keyring through the application's own secure store, so that another process opens the same vault.

import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { base64ToBytes, bytesToBase64, type VaultNativeApi } from '..';

export const HARNESS_VARIABLE = 'QM_VAULT_HARNESS';

/** The harness executable; a missing setting is an error, so the SQL tests never pass by not running. */
export function harnessPath(): string {
  const path = process.env[HARNESS_VARIABLE];
  if (path === undefined || path === '')
    throw new Error(
      `${HARNESS_VARIABLE} is not set: build the target qm_vault_harness and set ${HARNESS_VARIABLE} to ` +
        '<build dir>/src/qm_vault_harness to run the offline store tests on a real vault',
    );
  if (!existsSync(path)) throw new Error(`${HARNESS_VARIABLE} names ${path}, which does not exist`);
  return path;
}

export interface HarnessVault {
  readonly api: VaultNativeApi;
  /** The folder that holds the vault; `stop` removes it unless the caller named the vault directory. */
  readonly directory: string;
  /** One request straight to the harness, on the native connection when no handle is given. */
  request(op: string, fields?: Record<string, unknown>): Promise<unknown>;
  /** Names of the files in the vault's media store. */
  mediaFiles(): Promise<string[]>;
  /** Replaces a media file's bytes behind the store's back. */
  overwriteMedia(attachmentId: string, bytes: Uint8Array): Promise<void>;
  stop(): Promise<void>;
}

interface HarnessProcess {
  request(message: Record<string, unknown>): Promise<unknown>;
  kill(): Promise<void>;
}

function startProcess(executable: string, args: readonly string[], env: NodeJS.ProcessEnv | undefined): HarnessProcess {
  const child: ChildProcessWithoutNullStreams = spawn(executable, args, {
    stdio: ['pipe', 'pipe', 'pipe'],
    ...(env !== undefined ? { env } : {}),
  });
  let stderr = '';
  let exited: string | null = null;
  child.stderr.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  let nextId = 1;
  const waiting = new Map<number, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }>();
  const failAll = (reason: string): void => {
    exited = reason;
    for (const pending of waiting.values()) pending.reject(new Error(reason));
    waiting.clear();
  };
  child.on('exit', (code, signal) => failAll(`qm_vault_harness ended (${String(code ?? signal)}): ${stderr}`));
  child.on('error', (error) => failAll(`qm_vault_harness could not run: ${error.message}`));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply: unknown = JSON.parse(line);
    if (typeof reply !== 'object' || reply === null) return;
    const id: unknown = Reflect.get(reply, 'id');
    const error: unknown = Reflect.get(reply, 'error');
    if (typeof id !== 'number') return;
    const pending = waiting.get(id);
    if (pending === undefined) return;
    waiting.delete(id);
    // Like the host's bridge: a rejection is the bare vault error code.
    if (typeof error === 'string') pending.reject(error);
    else pending.resolve(Reflect.get(reply, 'ok'));
  });
  return {
    request: (message) =>
      new Promise((resolve, reject) => {
        if (exited !== null) {
          reject(new Error(exited));
          return;
        }
        const id = nextId;
        nextId += 1;
        waiting.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ ...message, id })}\n`);
      }),
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await ended;
    },
  };
}

export interface HarnessOptions {
  /** The harness executable; by default the one `QM_VAULT_HARNESS` names. */
  readonly executable?: string;
  /** A vault directory that outlives the harness; by default a temporary one that `stop` removes. */
  readonly vaultDir?: string;
  /** Keep the vault's key in the keyring (the Secret Service that `env` reaches) instead of in memory. */
  readonly keyring?: boolean;
  readonly env?: NodeJS.ProcessEnv;
}

export async function startVaultHarness(options: HarnessOptions = {}): Promise<HarnessVault> {
  const executable = options.executable ?? harnessPath();
  const ownDirectory = options.vaultDir === undefined ? await mkdtemp(join(tmpdir(), 'qm-offline-')) : null;
  const vaultDir = options.vaultDir ?? join(ownDirectory ?? '', 'vault');
  const directory = ownDirectory ?? vaultDir;
  const mediaDir = join(vaultDir, 'media');

  const harness = startProcess(
    executable,
    options.keyring === true ? ['--keyring', vaultDir] : [vaultDir],
    options.env,
  );
  // The handle of the open vault, for requests a test sends straight to the harness.
  let currentHandle: string | null = null;

  /** The command with the page's arguments, as the host receives them. */
  const forward = (op: string, args: Record<string, unknown>, keys: readonly string[]): Promise<unknown> => {
    const message: Record<string, unknown> = { op };
    for (const key of ['handle', ...keys]) if (key in args) message[key] = args[key];
    return harness.request(message);
  };

  const invoke = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (command) {
      case 'vault_exists':
        return harness.request({ op: 'exists' });
      case 'vault_open': {
        const handle = await harness.request({ op: 'open' });
        if (typeof handle === 'string') currentHandle = handle;
        return handle;
      }
      case 'vault_query':
        return forward('query', args, ['sql', 'values', 'form']);
      case 'vault_run':
        return forward('run', args, ['sql', 'values']);
      case 'vault_execute':
        return forward('execute', args, ['sql']);
      case 'vault_batch':
        return forward('batch', args, ['statements', 'read', 'guard']);
      case 'vault_close':
        return forward('close', args, []);
      case 'vault_discard':
        return harness.request({ op: 'discard' });
      case 'vault_media_delete':
      case 'vault_media_retain':
        return forward(command.slice('vault_'.length), args, ['attachmentIds']);
      case 'vault_media_clear':
        return forward('media_clear', args, []);
      default:
        throw `the harness adapter has no command ${command}`;
    }
  };

  const api: VaultNativeApi = {
    invoke,
    writeMedia: (bytes, headers) =>
      harness.request({
        op: 'media_write',
        handle: headers['qm-vault-handle'],
        attachmentId: headers['qm-attachment-id'],
        base64: bytesToBase64(bytes),
      }),
    async readMedia({ handle, attachmentId }) {
      const reply = await forward('media_read', { handle, attachmentId }, ['attachmentId']);
      const base64: unknown = typeof reply === 'object' && reply !== null ? Reflect.get(reply, 'base64') : undefined;
      if (typeof base64 !== 'string') throw new Error('Malformed media reply');
      return base64ToBytes(base64);
    },
  };

  return {
    api,
    directory,
    request: (op, fields = {}) => harness.request({ handle: currentHandle, ...fields, op }),
    mediaFiles: async () => (existsSync(mediaDir) ? (await readdir(mediaDir)).sort() : []),
    overwriteMedia: (attachmentId, bytes) => writeFile(join(mediaDir, attachmentId), bytes),
    async stop() {
      await harness.kill();
      if (ownDirectory !== null) await rm(ownDirectory, { recursive: true, force: true });
    },
  };
}
