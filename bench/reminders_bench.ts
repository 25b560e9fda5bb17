/// <reference types="node" />
// Due-reminder benchmark on a real vault (the native harness) of 200 to-do lists of 100 tasks: one planning pass
// (the tree, every list body, the due tasks, the plan and its fingerprint; the host's commands answered at once)
// against only reading the tree and the list bodies through the repository. Prints medians and their ratio. Never
// fails on speed.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/reminders_bench.ts [lists] [tasks] [rounds]

import { performance } from 'node:perf_hooks';

import { DueReminderScheduler } from '../web/reminders/due-reminder-scheduler';
import type { LocalNode } from '../web/offline/records';
import { NativeVault } from '../web/offline/native-vault';
import { OfflineRepository, type RepositoryClient } from '../web/offline/repository';
import { defaultRuntime } from '../web/offline/runtime';
import { SyncEngine } from '../web/offline/sync-engine';
import { syncMerges } from '../web/offline/sync-merges';
import { startVaultHarness } from '../web/offline/testing/vault-harness';

const LIST_COUNT = Number(process.argv[2] ?? '200');
const TASK_COUNT = Number(process.argv[3] ?? '100');
const ROUNDS = Number(process.argv[4] ?? '11');
const USER = '6c9f3f5e-1a2b-4c3d-8e9f-0a1b2c3d4e5f';

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

const OFFLINE_CLIENT = {
  isAuthenticated: () => false,
  getSession: () => null,
  nodes: {},
  attachments: {},
} as unknown as RepositoryClient;

function uuid(index: number): string {
  return `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
}

function localDate(at: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

function listRows(): LocalNode[] {
  const now = new Date();
  const stamp = now.toISOString();
  const rows: LocalNode[] = [];
  let id = 1;
  for (let l = 0; l < LIST_COUNT; l += 1) {
    const tasks = [];
    for (let t = 0; t < TASK_COUNT; t += 1) {
      const due = new Date(now.getFullYear(), now.getMonth(), now.getDate() + ((l + t) % 30) - 5);
      tasks.push({
        id: uuid(id++),
        number: t + 1,
        text: `Task ${t} of list ${l} with a title of a usual length`,
        completed: t % 4 === 0,
        ...(t % 3 === 0 ? { dueDate: localDate(due) } : {}),
        ...(t % 10 === 0 ? { assigneeUserId: USER } : {}),
      });
    }
    rows.push({
      nodeId: uuid(id++),
      parentNodeId: null,
      ownerUserId: USER,
      label: `List ${l}`,
      metadata: { type: 'todo', schema: 'qm.todo.v1' },
      position: l,
      contentVersion: 1,
      serverUpdatedAt: stamp,
      localWriteSeq: 0,
      deletedLocally: false,
      cachedAt: stamp,
      createdAt: stamp,
      contentJson: JSON.stringify({ tasks, encrypted: true }),
    });
  }
  return rows;
}

async function main(): Promise<void> {
  const harness = await startVaultHarness();
  try {
    const vault = new NativeVault(harness.api, { merges: syncMerges });
    const store = await vault.open();
    await store.setMeta({ userId: USER });
    await store.replaceAll(listRows());
    const repository = new OfflineRepository(
      store,
      OFFLINE_CLIENT,
      new SyncEngine(store, OFFLINE_CLIENT, defaultRuntime),
      defaultRuntime,
    );
    let planned = 0;
    const scheduler = new DueReminderScheduler({
      bridge: {
        permission: async () => 'granted',
        cancel: async () => null,
        schedule: async (plan) => {
          planned = plan.length;
          return null;
        },
      },
      loadPrefs: async () => ({ enabled: true, hour: 23, minute: 59, showTaskNames: true }),
      onPrefsChanged: () => () => undefined,
      resetPrefs: async () => undefined,
      translate: (key, values) => `${key} ${JSON.stringify(values ?? {})}`,
      now: () => new Date(),
      log: (message, error) => console.error(message, error),
    });
    await scheduler.resume(store, repository);
    if (planned === 0) throw new Error('the pass planned nothing');

    const reads: number[] = [];
    const passes: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      reads.push(
        await timed(async () => {
          await repository.getTreeNodes();
          await repository.getTaskListBodies();
        }),
      );
      passes.push(await timed(() => scheduler.refresh()));
    }
    scheduler.dispose();
    await vault.discard();
    const pass = median(passes);
    const read = median(reads);
    console.log(`vault of ${LIST_COUNT} to-do lists of ${TASK_COUNT} tasks; ${planned} reminders planned`);
    console.log(
      `planning pass: ${pass.toFixed(2)} ms (median of ${ROUNDS}), reading the tree and the lists: ` +
        `${read.toFixed(2)} ms, ratio ${(pass / read).toFixed(2)}`,
    );
  } finally {
    await harness.stop();
  }
}

await main();
