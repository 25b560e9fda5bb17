// @vitest-environment node
// A process that syncs is killed (SIGKILL, with its vault harness) at chosen and at random moments; a fresh one
// then finishes. Nothing may be lost or sent twice: the service holds each expected node once with its latest
// text, the vault matches it, the outbox is empty, nothing is in conflict, and one more sync changes nothing.
//
// With the suite it runs the four cut points and one random moment on a vault of about 25 queued writes. By hand,
// 300 queued writes and 30 random moments (a failing random run is repeated with the seed it names):
//   QM_FAULT_NEW_NOTES=220 QM_FAULT_RANDOM_RUNS=30 QM_FAULT_WINDOW_MS=12000 \
//     QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vitest run offline/sync-faults.test.ts
import { type ChildProcess, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { type StandIn, startStandIn, TEST_PASSWORD } from '../client/testing';
import type { FaultRule } from '../../test-service/src/faults';
import type { LocalNode, OutboxOp } from './records';
import { defaultRuntime } from './runtime';
import { SyncEngine } from './sync-engine';
import { fromServiceNode } from './sync-merges';
import {
  createServiceNote,
  FOLDER_METADATA,
  folderPayload,
  harnessPath,
  newAccount,
  notePayload,
  openVaultStore,
  type RunnerSettings,
  type SecretService,
  startSecretService,
  startVaultHarness,
  type SyncAccount,
  writeLocally,
} from './testing';

const RANDOM_RUNS = Number(process.env['QM_FAULT_RANDOM_RUNS'] ?? '1');
/** New notes queued in the vault; with the folders, edits and deletes about 1.3 queued writes each. */
const NEW_NOTES = Number(process.env['QM_FAULT_NEW_NOTES'] ?? '16');
/** Notes on the service the vault has cached; a third of them are deleted here, the rest edited. */
const CACHED_NOTES = Math.max(3, Math.round(NEW_NOTES / 7));
const SEED = Number(process.env['QM_FAULT_SEED'] ?? String(Date.now() % 100_000));
/** Random moments fall within this long after the runner is ready, which covers a whole sync of the vault. */
const RANDOM_WINDOW_MS = Number(process.env['QM_FAULT_WINDOW_MS'] ?? '3000');

let standIn: StandIn;
let secrets: SecretService;
let runnerBundle: string;
let scratch: string;

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qm-sync-faults-'));
  runnerBundle = join(scratch, 'sync-runner.mjs');
  [standIn, secrets] = await Promise.all([
    startStandIn(),
    startSecretService(),
    build({
      entryPoints: [fileURLToPath(new URL('./testing/sync-runner.ts', import.meta.url))],
      bundle: true,
      platform: 'node',
      format: 'esm',
      target: 'node20',
      outfile: runnerBundle,
      logLevel: 'error',
    }),
  ]);
}, 60_000);
afterAll(async () => {
  await Promise.all([standIn?.stop(), secrets?.stop()]);
  await rm(scratch, { recursive: true, force: true });
});

/** A small deterministic generator, so that a failing random run can be repeated with its seed. */
function random(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
}

interface Expected {
  readonly label: string;
  readonly text: string | null;
  readonly parentNodeId: string | null;
}

/**
 * An account whose service holds folders and notes the vault has cached, and a vault of queued writes on
 * top: new folders three deep with notes in them, edits and deletes of cached notes, and creates
 * edited or removed again before they were sent. Returns what the service must hold once all is sent.
 */
async function prepare(vaultDir: string): Promise<{ account: SyncAccount; expected: Map<string, Expected> }> {
  const account = await newAccount(standIn);
  const expected = new Map<string, Expected>();
  const harness = await startVaultHarness({ vaultDir, keyring: true, env: secrets.env });
  const { store, vault } = await openVaultStore(harness);
  try {
    await new SyncEngine(store, account.client, defaultRuntime).ensureUser(account.userId);
    const top = await account.client.nodes.create({
      nodeId: randomUUID(),
      label: 'Cached folder',
      metadata: FOLDER_METADATA,
      parentNodeId: null,
    });
    expected.set(top.nodeId, { label: top.label, text: null, parentNodeId: null });
    await store.upsertLocal(fromServiceNode(top));
    const cached: string[] = [];
    for (let i = 0; i < CACHED_NOTES; i += 1) {
      const note = await createServiceNote(
        account.client,
        `Cached ${i}`,
        `cached text ${i}`,
        i % 2 ? top.nodeId : null,
      );
      await store.upsertLocal(fromServiceNode({ ...note, content: { text: `cached text ${i}` } }));
      expected.set(note.nodeId, { label: note.label, text: `cached text ${i}`, parentNodeId: note.parentNodeId });
      cached.push(note.nodeId);
    }

    let parent: string | null = null;
    const folders: string[] = [];
    for (const name of ['New A', 'New B', 'New C']) {
      const id = randomUUID();
      await writeLocally(store, { opType: 'create', nodeId: id, payload: folderPayload(name, parent) });
      expected.set(id, { label: name, text: null, parentNodeId: parent });
      folders.push(id);
      parent = id;
    }
    for (let i = 0; i < NEW_NOTES; i += 1) {
      const id = randomUUID();
      const parentNodeId = folders[i % folders.length] ?? null;
      await writeLocally(store, {
        opType: 'create',
        nodeId: id,
        payload: notePayload(`New ${i}`, `new text ${i}`, { parentNodeId }),
      });
      expected.set(id, { label: `New ${i}`, text: `new text ${i}`, parentNodeId });
      if (i % 10 === 3) {
        await writeLocally(store, {
          opType: 'update',
          nodeId: id,
          payload: notePayload(`New ${i} edited`, `new text ${i} edited`, { parentNodeId }),
        });
        expected.set(id, { label: `New ${i} edited`, text: `new text ${i} edited`, parentNodeId });
      }
      if (i % 20 === 7) {
        await writeLocally(store, { opType: 'delete', nodeId: id });
        expected.delete(id);
      }
    }
    for (const [i, id] of cached.entries()) {
      const before = expected.get(id);
      if (before === undefined) continue;
      if (i % 3 === 0) {
        await writeLocally(store, { opType: 'delete', nodeId: id });
        expected.delete(id);
      } else {
        for (let round = 1; round <= 1 + (i % 2); round += 1) {
          const text = `${before.text ?? ''} edit ${round}`;
          await writeLocally(store, {
            opType: 'update',
            nodeId: id,
            payload: notePayload(`${before.label} edit ${round}`, text, { parentNodeId: before.parentNodeId }),
          });
          expected.set(id, { ...before, label: `${before.label} edit ${round}`, text });
        }
      }
    }
  } finally {
    await vault.close();
    await harness.stop();
  }
  return { account, expected };
}

interface Runner {
  readonly child: ChildProcess;
  readonly lines: string[];
  /** Resolves with the first line that starts with the text. */
  waitFor(prefix: string): Promise<string>;
  readonly exited: Promise<number | null>;
}

function startRunner(settings: RunnerSettings): Runner {
  const child = spawn(process.execPath, [runnerBundle, JSON.stringify(settings)], {
    env: secrets.env,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const lines: string[] = [];
  const waiters: { prefix: string; resolve: (line: string) => void }[] = [];
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  createInterface({ input: child.stdout! }).on('line', (line) => {
    lines.push(line);
    for (const waiter of waiters.filter((w) => line.startsWith(w.prefix))) waiter.resolve(line);
  });
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    child,
    lines,
    exited,
    waitFor(prefix) {
      const seen = lines.find((line) => line.startsWith(prefix));
      if (seen !== undefined) return Promise.resolve(seen);
      return Promise.race([
        new Promise<string>((resolve) => waiters.push({ prefix, resolve })),
        exited.then((code) => {
          throw new Error(`runner ended (${String(code)}) before "${prefix}": ${stderr}`);
        }),
      ]);
    },
  };
}

/** SIGKILL for the runner and its vault harness at once, as for the application's one process. */
async function killRunner(runner: Runner): Promise<void> {
  if (runner.child.pid !== undefined) {
    try {
      process.kill(-runner.child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await runner.exited;
}

function settingsFor(account: SyncAccount, vaultDir: string, extra: Partial<RunnerSettings> = {}): RunnerSettings {
  return {
    origin: standIn.service.origin,
    caCertificate: standIn.service.caCertificate,
    username: account.username,
    password: TEST_PASSWORD,
    vaultDir,
    harnessPath: harnessPath(),
    ...extra,
  };
}

/** The recovery run and every check of the final state. */
async function finishAndCheck(account: SyncAccount, vaultDir: string, expected: Map<string, Expected>) {
  const runner = startRunner(settingsFor(account, vaultDir, { settle: true }));
  const stateLine = await runner.waitFor('state ');
  const unchanged = await runner.waitFor('unchanged ');
  expect(await runner.exited).toBe(0);
  const state = JSON.parse(stateLine.slice('state '.length)) as { rows: LocalNode[]; outbox: OutboxOp[] };

  const tree = await account.client.nodes.getTree(undefined, undefined, { requireComplete: true });
  expect(new Set(tree.map((node) => node.nodeId)).size).toBe(tree.length);
  expect(tree.map((node) => node.nodeId).sort()).toEqual([...expected.keys()].sort());
  for (const node of tree) {
    const want = expected.get(node.nodeId);
    expect({ label: node.label, parentNodeId: node.parentNodeId }).toEqual({
      label: want?.label,
      parentNodeId: want?.parentNodeId,
    });
  }
  const notes = tree.filter((node) => node.metadata['type'] !== 'folder');
  const contents = await Promise.all(notes.map((node) => account.client.nodes.retrieve(node.nodeId, true)));
  for (const node of contents) expect(node.content).toEqual({ text: expected.get(node.nodeId)?.text });

  expect(state.outbox).toEqual([]);
  const live = state.rows.filter((row) => !row.deletedLocally);
  const summary = (
    rows: readonly { nodeId: string; label: string; contentVersion: number; parentNodeId: string | null }[],
  ) => rows.map((row) => [row.nodeId, row.label, row.contentVersion, row.parentNodeId]).sort();
  expect(summary(live)).toEqual(summary(tree));
  expect(unchanged).toBe('unchanged true');
}

type Cut = {
  readonly name: string;
  readonly rule?: FaultRule;
  readonly insideBaseline?: boolean;
  readonly afterMs?: number;
};

const CUTS: readonly Cut[] = [
  {
    name: 'a create the service holds after applying it',
    rule: { method: 'POST', route: '/nodes', skip: 10, moment: 'after', action: { kind: 'hold' } },
  },
  {
    name: 'an update the service holds before applying it',
    rule: { method: 'PATCH', route: '/nodes/:id', skip: 5, moment: 'before', action: { kind: 'hold' } },
  },
  {
    name: 'a page of changes held',
    rule: { method: 'GET', route: '/nodes/changes', moment: 'before', action: { kind: 'hold' } },
  },
  { name: 'inside the baseline transaction', insideBaseline: true },
];

async function killAt(cut: Cut): Promise<void> {
  const vaultDir = join(scratch, `vault-${randomUUID()}`);
  const { account, expected } = await prepare(vaultDir);
  if (cut.rule !== undefined) standIn.service.faults.arm(cut.rule);
  const runner = startRunner(settingsFor(account, vaultDir, { pauseInsideBaseline: cut.insideBaseline === true }));
  try {
    if (cut.rule !== undefined) await Promise.race([standIn.service.faults.whenHeld(), runner.waitFor('result ')]);
    else if (cut.insideBaseline === true) await runner.waitFor('inside-baseline');
    else {
      await runner.waitFor('ready');
      await new Promise((resolve) => setTimeout(resolve, cut.afterMs ?? 0));
    }
  } finally {
    await killRunner(runner);
    // A held request goes on now, though its client is gone, as a real service would finish it.
    standIn.service.faults.clear();
  }
  await finishAndCheck(account, vaultDir, expected);
}

describe('a sync killed halfway loses nothing and sends nothing twice', () => {
  it.each(CUTS)('killed at $name', (cut) => killAt(cut), 60_000);

  const next = random(SEED);
  for (let run = 1; run <= RANDOM_RUNS; run += 1) {
    const afterMs = Math.floor(next() * RANDOM_WINDOW_MS);
    it(
      `killed at a random moment: run ${run} of seed ${SEED}, ${afterMs} ms after start`,
      () => killAt({ name: 'random', afterMs }),
      60_000,
    );
  }
});

type Phase = { readonly rules: readonly FaultRule[]; readonly end: 'sync' | 'kill' };
type Schedule = { readonly name: string; readonly phases: readonly Phase[] };

const answer = (status: number, code: string) => ({ kind: 'answer' as const, status, code });
const drop = { kind: 'drop' as const };
const hold = { kind: 'hold' as const };
const CREATE = { method: 'POST', route: '/nodes' } as const;
const UPDATE = { method: 'PATCH', route: '/nodes/:id' } as const;
const DELETE = { method: 'DELETE', route: '/nodes/:id' } as const;
const CHECK = { method: 'GET', route: '/nodes/:id' } as const;
const FEED = { method: 'GET', route: '/nodes/changes' } as const;

// Each phase is one process: it syncs once with the phase's faults armed, or is killed when a request is held.
// A last process then syncs until nothing is left and the final state is checked.
const SCHEDULES: readonly Schedule[] = [
  {
    name: 'lost create, then one failed check',
    phases: [
      { rules: [{ ...CREATE, moment: 'after', action: drop }], end: 'sync' },
      { rules: [{ ...CHECK, moment: 'before', action: answer(503, 'SERVICE_UNAVAILABLE') }], end: 'sync' },
    ],
  },
  {
    name: 'creates answered 500 before and 502 after the service applied them, the check answered 504',
    phases: [
      {
        rules: [
          { ...CREATE, skip: 2, moment: 'before', action: answer(500, 'INTERNAL_ERROR') },
          { ...CREATE, skip: 4, moment: 'after', action: answer(502, 'BAD_GATEWAY') },
          { ...CHECK, moment: 'before', action: answer(504, 'GATEWAY_TIMEOUT') },
        ],
        end: 'sync',
      },
    ],
  },
  {
    name: 'updates answered 503 before and 504 after the service applied them, the check cut off',
    phases: [
      {
        rules: [
          { ...UPDATE, moment: 'before', action: answer(503, 'SERVICE_UNAVAILABLE') },
          { ...UPDATE, skip: 1, moment: 'after', action: answer(504, 'GATEWAY_TIMEOUT') },
          { ...CHECK, moment: 'before', action: drop },
        ],
        end: 'sync',
      },
    ],
  },
  {
    name: 'an update answered 500 after it was applied, its check answered 502',
    phases: [
      {
        rules: [
          { ...UPDATE, skip: 1, moment: 'after', action: answer(500, 'INTERNAL_ERROR') },
          { ...CHECK, moment: 'before', action: answer(502, 'BAD_GATEWAY') },
        ],
        end: 'sync',
      },
    ],
  },
  {
    name: 'deletes cut off after and answered 503 before the service applied them',
    phases: [
      {
        rules: [
          { ...DELETE, moment: 'after', action: drop },
          { ...DELETE, moment: 'before', action: answer(503, 'SERVICE_UNAVAILABLE') },
        ],
        end: 'sync',
      },
    ],
  },
  {
    name: 'the changes feed answered 500, 502, 503, 504 and cut off',
    phases: [
      { rules: [{ ...FEED, moment: 'before', action: answer(500, 'INTERNAL_ERROR') }], end: 'sync' },
      { rules: [{ ...FEED, moment: 'before', action: answer(502, 'BAD_GATEWAY') }], end: 'sync' },
      { rules: [{ ...FEED, moment: 'before', action: answer(503, 'SERVICE_UNAVAILABLE') }], end: 'sync' },
      { rules: [{ ...FEED, moment: 'after', action: answer(504, 'GATEWAY_TIMEOUT') }], end: 'sync' },
      { rules: [{ ...FEED, moment: 'after', action: drop }], end: 'sync' },
    ],
  },
  {
    name: 'lost create, killed while its check is held, then a check answered 503',
    phases: [
      { rules: [{ ...CREATE, moment: 'after', action: drop }], end: 'sync' },
      { rules: [{ ...CHECK, moment: 'before', action: hold }], end: 'kill' },
      { rules: [{ ...CHECK, moment: 'before', action: answer(503, 'SERVICE_UNAVAILABLE') }], end: 'sync' },
    ],
  },
  {
    name: 'an update answered 502 after it was applied, then killed while the next update is held after applying',
    phases: [
      { rules: [{ ...UPDATE, moment: 'after', action: answer(502, 'BAD_GATEWAY') }], end: 'sync' },
      { rules: [{ ...UPDATE, skip: 1, moment: 'after', action: hold }], end: 'kill' },
    ],
  },
];

async function runSchedule(schedule: Schedule): Promise<void> {
  const vaultDir = join(scratch, `vault-${randomUUID()}`);
  const { account, expected } = await prepare(vaultDir);
  for (const phase of schedule.phases) {
    for (const rule of phase.rules) standIn.service.faults.arm(rule);
    const runner = startRunner(settingsFor(account, vaultDir));
    try {
      if (phase.end === 'kill') await Promise.race([standIn.service.faults.whenHeld(), runner.waitFor('result ')]);
      else expect(await runner.exited).toBe(0);
    } finally {
      await killRunner(runner);
      standIn.service.faults.clear();
    }
  }
  await finishAndCheck(account, vaultDir, expected);
}

describe('a sync through failing answers and lost connections ends with everything on the service once', () => {
  it.each(SCHEDULES)('$name', (schedule) => runSchedule(schedule), 120_000);
});
