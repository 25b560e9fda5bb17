/// <reference types="node" />
// Note editor host benchmark on a real vault (the native harness): opening and saving a 2 MB note through the
// host's controller (load states, dirty tracking, the save with its checks) against the repository's `getNode`
// and `update` alone. Prints medians and their ratios; never fails on speed. The editors' own rendering is
// measured by the editor typing bench.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/note_host_bench.ts [megabytes] [rounds]

import { performance } from 'node:perf_hooks';

import { createNoteHostController } from '../web/content/host/note-host-controller';
import { NativeVault } from '../web/offline/native-vault';
import { OfflineRepository, type RepositoryClient } from '../web/offline/repository';
import { defaultRuntime } from '../web/offline/runtime';
import { SyncEngine } from '../web/offline/sync-engine';
import { syncMerges } from '../web/offline/sync-merges';
import { startVaultHarness } from '../web/offline/testing/vault-harness';

const MEGABYTES = Number(process.argv[2] ?? '2');
const ROUNDS = Number(process.argv[3] ?? '9');
const USER = 'bench-user';
const NOTE_ID = '00000000-0000-4000-8000-000000000001';
const METADATA = { type: 'plain_text', schema: 'qm.plaintext.v1' };

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

/** A client that is signed out: the repository writes locally and starts no sync. */
const OFFLINE_CLIENT = {
  isAuthenticated: () => false,
  getSession: () => null,
  nodes: {},
  attachments: {},
} as unknown as RepositoryClient;

function bodyOf(megabytes: number, round: number): string {
  const line = `Round ${round}: notes about the garden, the budget and the week ahead, with ünïcödé and 😀.\n`;
  return line.repeat(Math.ceil((megabytes * 1024 * 1024) / line.length));
}

async function main(): Promise<void> {
  const harness = await startVaultHarness();
  try {
    const vault = new NativeVault(harness.api, { merges: syncMerges });
    const store = await vault.open();
    await store.setMeta({ userId: USER });
    const repository = new OfflineRepository(store, OFFLINE_CLIENT, new SyncEngine(store, OFFLINE_CLIENT, defaultRuntime), defaultRuntime);
    await repository.create({ nodeId: NOTE_ID, label: 'Big note', metadata: METADATA, content: { text: bodyOf(MEGABYTES, 0), encrypted: true } });
    const host = createNoteHostController({
      repository,
      listServiceAttachments: async () => [],
      context: () => ({ node: { id: NOTE_ID, name: 'Big note' }, signedIn: false, conflict: false, pendingSync: false, editable: true }),
      onVaultChanged: () => undefined,
      onLabelChanged: () => undefined,
      translate: (key) => key,
    });

    const results = { hostOpen: [] as number[], getNode: [] as number[], hostSave: [] as number[], update: [] as number[] };
    for (let round = 1; round <= ROUNDS; round += 1) {
      results.getNode.push(await timed(() => repository.getNode(NOTE_ID)));
      results.hostOpen.push(await timed(() => host.open({ id: NOTE_ID, name: 'Big note' })));
      if (host.store.getSnapshot().load.phase !== 'ready') throw new Error('the host did not open the note');

      const direct = bodyOf(MEGABYTES, round * 2);
      results.update.push(await timed(() => repository.update(NOTE_ID, { content: { text: direct, encrypted: true } })));
      await host.open({ id: NOTE_ID, name: 'Big note' });
      const typed = bodyOf(MEGABYTES, round * 2 + 1);
      results.hostSave.push(
        await timed(async () => {
          host.changeBody(typed);
          if (!(await host.save())) throw new Error('the host did not save');
        }),
      );
    }
    await vault.discard();

    const report = (what: string, ours: number, base: number, against: string) =>
      console.log(`${what}: ${ours.toFixed(1)} ms (median) against ${against} ${base.toFixed(1)} ms: ratio ${(ours / base).toFixed(2)}`);
    console.log(`note of ${MEGABYTES} MB, ${ROUNDS} rounds`);
    report('host open', median(results.hostOpen), median(results.getNode), 'getNode');
    report('host save', median(results.hostSave), median(results.update), 'update');
  } finally {
    await harness.stop();
  }
}

await main();
