/// <reference types="node" />
// Offline repository benchmark on a real vault (the native harness) of 10,000 notes and folders: the repository's
// tree read against the store's own tree read, and one note update through the repository (the local write with
// its outbox entry, in one transaction) against a plain upsert of the same row. Prints medians and their ratios.
// Never fails on speed.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/repository_bench.ts [nodes] [rounds]

import { performance } from 'node:perf_hooks';

import { BENCH_USER, benchVaultRows, FOLDER_SHARE, OFFLINE_CLIENT } from '../web/bench/bench-vault-rows';
import { NativeVault } from '../web/offline/native-vault';
import { OfflineRepository } from '../web/offline/repository';
import { defaultRuntime } from '../web/offline/runtime';
import { SyncEngine } from '../web/offline/sync-engine';
import { syncMerges } from '../web/offline/sync-merges';
import { startVaultHarness } from '../web/offline/testing/vault-harness';

const NODE_COUNT = Number(process.argv[2] ?? '10000');
const ROUNDS = Number(process.argv[3] ?? '15');

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

async function main(): Promise<void> {
  const harness = await startVaultHarness();
  try {
    const vault = new NativeVault(harness.api, { merges: syncMerges });
    const store = await vault.open();
    await store.setMeta({ userId: BENCH_USER });
    const rows = benchVaultRows(NODE_COUNT);
    await store.replaceAll(rows);
    const repository = new OfflineRepository(
      store,
      OFFLINE_CLIENT,
      new SyncEngine(store, OFFLINE_CLIENT, defaultRuntime),
      defaultRuntime,
    );

    const storeTree: number[] = [];
    const repositoryTree: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      storeTree.push(await timed(() => store.listTreeNodes()));
      repositoryTree.push(await timed(() => repository.getTreeNodes()));
    }

    const notes = rows.filter((row) => row.metadata['type'] !== 'folder');
    const upserts: number[] = [];
    const updates: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const note = notes[round] ?? notes[0];
      if (note === undefined) throw new Error('no notes');
      const text = { text: `Edited in round ${round} `.padEnd(600, 'dolor sit ') };
      const other = notes[notes.length - 1 - round] ?? note;
      upserts.push(await timed(() => store.upsertLocal({ ...other, contentJson: JSON.stringify(text) })));
      updates.push(await timed(() => repository.update(note.nodeId, { content: text })));
    }
    const outbox = await store.listOutbox();
    await vault.discard();

    const report = (name: string, measured: number, baseline: number, baselineName: string) =>
      console.log(
        `${name}: ${measured.toFixed(2)} ms (median of ${ROUNDS}), ${baselineName}: ${baseline.toFixed(2)} ms, ` +
          `ratio ${(measured / baseline).toFixed(2)}`,
      );
    console.log(`vault of ${NODE_COUNT} nodes (${Math.ceil(NODE_COUNT / FOLDER_SHARE)} folders)`);
    report('getTreeNodes', median(repositoryTree), median(storeTree), "the store's tree read");
    report('one note update with its outbox entry', median(updates), median(upserts), 'a plain upsert of its row');
    console.log(`outbox entries written: ${outbox.length}`);
  } finally {
    await harness.stop();
  }
}

await main();
