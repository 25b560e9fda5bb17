// Keeps the state file in step with the state in memory. A changing request is answered only after
// a write that includes its change has reached the disk, so an answered write survives a crash.

import { constants } from 'node:fs';
import { open, readFile, rename, rm } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { decodeState, emptyState, encodeState, type ServiceState } from './state.js';

export const stateFileName = 'state.json';
const privateFileMode = 0o600;

/** Writes a temporary sibling, syncs it, renames it into place and syncs the directory. */
export async function writeFileAtomic(path: string, data: string | Uint8Array, mode = privateFileMode): Promise<void> {
  const temporary = join(dirname(path), `.${basename(path)}.${process.pid}.${randomBytes(6).toString('hex')}.tmp`);
  const file = await open(temporary, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, mode);
  try {
    await file.writeFile(data);
    await file.sync();
  } catch (error: unknown) {
    await file.close();
    await rm(temporary, { force: true });
    throw error;
  }
  await file.close();
  try {
    await rename(temporary, path);
  } catch (error: unknown) {
    await rm(temporary, { force: true });
    throw error;
  }
  const directory = await open(dirname(path), constants.O_RDONLY);
  try {
    await directory.sync();
  } finally {
    await directory.close();
  }
}

export type LoadedState = { ok: true; state: ServiceState } | { ok: false; reason: string };

/** A missing file is a new, empty service; a file that cannot be read is an error, never "empty". */
export async function loadStateFile(path: string): Promise<LoadedState> {
  let text: string;
  try {
    text = await readFile(path, 'utf8');
  } catch (error: unknown) {
    if (error instanceof Error && 'code' in error && error.code === 'ENOENT') return { ok: true, state: emptyState() };
    return { ok: false, reason: `cannot read ${path}: ${error instanceof Error ? error.message : String(error)}` };
  }
  const decoded = decodeState(text);
  return decoded.ok ? decoded : { ok: false, reason: `${path} is not a valid state file: ${decoded.reason}` };
}

export interface StateWriter {
  /** Resolves once a write that started after this call has completed. */
  commit(): Promise<void>;
}

/** Coalesces commits: while one write runs, every later commit shares the single write that follows it. */
export function createStateWriter(path: string, state: ServiceState): StateWriter {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;

  const start = (): Promise<void> => {
    const write = writeFileAtomic(path, encodeState(state)).finally(() => {
      if (running === write) running = null;
    });
    running = write;
    return write;
  };

  return {
    commit() {
      if (queued) return queued;
      if (!running) return start();
      const after = running.catch(() => undefined);
      queued = after.then(() => {
        queued = null;
        return start();
      });
      return queued;
    },
  };
}

export const inMemoryWriter: StateWriter = { commit: () => Promise.resolve() };

export const lockFileName = 'service.lock';

export type DataDirLock = { ok: true; release: () => Promise<void> } | { ok: false; reason: string };

function processIsAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error: unknown) {
    // EPERM: the process exists but belongs to someone else.
    return error instanceof Error && 'code' in error && error.code === 'EPERM';
  }
}

/**
 * Two services writing one state file would silently drop each other's changes, so a data directory
 * belongs to one running service. A lock left by a process that no longer runs is taken over.
 */
export async function lockDataDir(dataDir: string): Promise<DataDirLock> {
  const path = join(dataDir, lockFileName);
  for (let attempt = 0; attempt < 2; attempt += 1) {
    try {
      const file = await open(path, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, privateFileMode);
      await file.writeFile(`${process.pid}\n`, 'utf8');
      await file.close();
      return { ok: true, release: () => rm(path, { force: true }) };
    } catch (error: unknown) {
      if (!(error instanceof Error && 'code' in error && error.code === 'EEXIST')) {
        return {
          ok: false,
          reason: `cannot lock ${dataDir}: ${error instanceof Error ? error.message : String(error)}`,
        };
      }
    }
    const owner = Number.parseInt(await readFile(path, 'utf8').catch(() => ''), 10);
    if (Number.isInteger(owner) && owner > 0 && processIsAlive(owner)) {
      return { ok: false, reason: `${dataDir} is in use by the service running as process ${owner}` };
    }
    await rm(path, { force: true });
  }
  return { ok: false, reason: `cannot lock ${dataDir}` };
}
