// Saving one note into a vault of 10,000 notes through the page's real path: the repository's update over the
// offline store, the bridge and the host's vault, as the note editor saves while the user types: each round saves
// one note of its own again and again, with new text each time. Answers the time of every save (milliseconds), the
// commands of a round's first save and of its last, and the statements of the last save's batch (its read last,
// marked), which the driver runs on the raw engine as the baseline. Nothing here passes or fails on time.
import {
  defaultRuntime,
  NativeVault,
  OfflineRepository,
  SyncEngine,
  syncMerges,
  type VaultNativeApi,
} from '../offline';
import { nativeVaultApi } from '../vault';
import { BENCH_USER, benchVaultRows, OFFLINE_CLIENT } from './bench-vault-rows';

interface SaveArgs {
  readonly notes: number;
  readonly saves: number;
  readonly rounds: number;
}

function saveArgs(args: unknown): SaveArgs {
  const given = (args ?? {}) as Partial<Record<keyof SaveArgs, unknown>>;
  const count = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : fallback;
  return { notes: count(given.notes, 10_000), saves: count(given.saves, 50), rounds: count(given.rounds, 5) };
}

async function vaultSaveBenchmark(args: unknown): Promise<unknown> {
  const { notes, saves, rounds } = saveArgs(args);
  const bridge = nativeVaultApi();
  const commands: string[] = [];
  let lastBatch: unknown = null;
  const api: VaultNativeApi = {
    ...bridge,
    invoke: (command, commandArgs) => {
      commands.push(command);
      // The batch's read, when it has one, goes last with a mark, so that the baseline runs it too.
      if (command === 'vault_batch')
        lastBatch = [
          ...(commandArgs['statements'] as unknown[]),
          ...(commandArgs['read'] === undefined ? [] : [{ ...(commandArgs['read'] as object), read: true }]),
        ];
      return bridge.invoke(command, commandArgs);
    },
  };
  const vault = new NativeVault(api, { merges: syncMerges });
  // A vault left by an earlier run in this home goes first, with its key.
  await vault.discard();
  const store = await vault.open();
  await store.setMeta({ userId: BENCH_USER });
  const rows = benchVaultRows(notes);
  await store.replaceAll(rows);
  const repository = new OfflineRepository(
    store,
    OFFLINE_CLIENT,
    new SyncEngine(store, OFFLINE_CLIENT, defaultRuntime),
    defaultRuntime,
  );
  const noteIds = rows.filter((row) => row.metadata['type'] !== 'folder').map((row) => row.nodeId);

  const times: number[][] = [];
  let firstSave: string[] = [];
  let perSave: string[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const roundTimes: number[] = [];
    const nodeId = noteIds[round % noteIds.length] ?? '';
    for (let save = 0; save < saves; save += 1) {
      const content = { text: `Edited in round ${round}, save ${save}: `.padEnd(600, 'dolor sit ') };
      commands.length = 0;
      const start = performance.now();
      await repository.update(nodeId, { content });
      roundTimes.push(performance.now() - start);
      perSave = [...commands];
      if (save === 0) firstSave = [...commands];
    }
    times.push(roundTimes);
  }
  // The vault stays on disk, closed, for the driver's baseline on the same file.
  await vault.close();
  return { notes: rows.length, saves, times, firstCommands: firstSave, commands: perSave, statements: lastBatch };
}

export const VAULT_SAVE_BENCHMARK_CASES = {
  'benchmark-vault-save': vaultSaveBenchmark,
};
