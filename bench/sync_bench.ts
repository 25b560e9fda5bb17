/// <reference types="node" />
// Sync benchmark: a full sync of 10,000 nodes (folders and notes of realistic size) from the stand-in service into
// an empty real vault (the native harness), against fetching and decrypting the same tree alone, side by side in
// one run. Prints both times, their ratio (goal: at most 1.5) and the vault calls per node. Never fails on speed.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/sync_bench.ts [nodes] [rounds]

import { randomUUID } from 'node:crypto';
import { performance } from 'node:perf_hooks';

import { startStandIn } from '../web/client/testing/stand-in';
import type { VaultNativeApi } from '../web/offline/connection';
import { NativeVault } from '../web/offline/native-vault';
import { defaultRuntime } from '../web/offline/runtime';
import { SyncEngine } from '../web/offline/sync-engine';
import { syncMerges } from '../web/offline/sync-merges';
import { FOLDER_METADATA, NOTE_METADATA, newAccount } from '../web/offline/testing/sync-setup';
import { startVaultHarness } from '../web/offline/testing/vault-harness';

const NODE_COUNT = Number(process.argv[2] ?? '10000');
const ROUNDS = Number(process.argv[3] ?? '3');
const FOLDER_SHARE = 50; // one folder per this many nodes
const CREATE_CONCURRENCY = 32;

let seed = 0x1234567;
function random(): number {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x1_0000_0000;
}

const WORDS = ['meeting', 'garden', 'invoice', 'travel', 'recipe', 'project', 'notes', 'budget', 'ideas', 'reading'];
function words(count: number): string {
  return Array.from({ length: count }, () => WORDS[Math.floor(random() * WORDS.length)]).join(' ');
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

async function inParallel<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  await Promise.all(
    Array.from({ length: limit }, async () => {
      while (next < items.length) {
        const item = items[next];
        next += 1;
        if (item !== undefined) await work(item);
      }
    }),
  );
}

async function main(): Promise<void> {
  const standIn = await startStandIn();
  const harness = await startVaultHarness();
  try {
    const account = await newAccount(standIn);
    const { client } = account;

    // Folders first (a quarter of them inside another folder), then notes of about 2 KB spread over them.
    const folderCount = Math.max(1, Math.floor(NODE_COUNT / FOLDER_SHARE));
    const folders: string[] = [];
    const started = performance.now();
    for (let i = 0; i < folderCount; i += 1) {
      const parentNodeId = i % 4 === 3 && folders.length > 0 ? (folders[Math.floor(random() * folders.length)] ?? null) : null;
      const folder = await client.nodes.create({
        nodeId: randomUUID(),
        label: `Folder ${i} ${words(2)}`,
        metadata: FOLDER_METADATA,
        parentNodeId,
      });
      folders.push(folder.nodeId);
    }
    const notes = Array.from({ length: NODE_COUNT - folderCount }, (_, i) => i);
    await inParallel(notes, CREATE_CONCURRENCY, async (i) => {
      await client.nodes.create({
        nodeId: randomUUID(),
        label: `${words(3)} ${i}`,
        metadata: NOTE_METADATA,
        content: { text: words(300) },
        parentNodeId: folders[i % folders.length] ?? null,
      });
    });
    console.log(`stand-in filled with ${NODE_COUNT} nodes in ${((performance.now() - started) / 1000).toFixed(1)} s`);

    const fetchTimes: number[] = [];
    const syncTimes: number[] = [];
    let callsPerNode = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      let begin = performance.now();
      const tree = await client.nodes.getTree(undefined, undefined, { requireComplete: true });
      fetchTimes.push(performance.now() - begin);
      if (tree.length !== NODE_COUNT) throw new Error(`the tree has ${tree.length} nodes, not ${NODE_COUNT}`);

      let calls = 0;
      const counted: VaultNativeApi = {
        ...harness.api,
        invoke: (command, args) => {
          calls += 1;
          return harness.api.invoke(command, args);
        },
      };
      const vault = new NativeVault(counted, { merges: syncMerges });
      const store = await vault.open();
      const engine = new SyncEngine(store, client, defaultRuntime);
      await engine.ensureUser(account.userId);
      calls = 0;
      begin = performance.now();
      const result = await engine.syncFull();
      syncTimes.push(performance.now() - begin);
      if (result.status !== 'ok') throw new Error(`the sync ended ${JSON.stringify(result)}`);
      const stored = (await store.listTreeNodes()).length;
      if (stored !== NODE_COUNT) throw new Error(`the vault holds ${stored} nodes, not ${NODE_COUNT}`);
      callsPerNode = calls / NODE_COUNT;
      await vault.discard();
    }

    const fetchMs = median(fetchTimes);
    const syncMs = median(syncTimes);
    console.log(`nodes: ${NODE_COUNT}, rounds: ${ROUNDS} (medians)`);
    console.log(`fetch and decrypt the tree: ${fetchMs.toFixed(0)} ms`);
    console.log(`full sync into an empty vault: ${syncMs.toFixed(0)} ms`);
    console.log(`ratio: ${(syncMs / fetchMs).toFixed(2)} (goal: at most 1.5)`);
    console.log(`vault calls per node: ${callsPerNode.toFixed(3)}`);
  } finally {
    await harness.stop();
    await standIn.stop();
  }
}

await main();
