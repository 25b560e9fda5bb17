// Saving one note into a vault of 10,000 notes through the page's real path: the repository's update over the
// offline store, the bridge and the host's vault, as the note editor saves while the user types: each round saves
// one note of its own again and again, with new text each time. Answers the time of every save (milliseconds), the
// commands of a round's first save and of its last, and the statements of the last save's batch (its read last,
// marked), which the driver runs on the raw engine as the baseline. Nothing here passes or fails on time.
//
// Signed in, each save starts the sync as in the application (the entry sent and acknowledged, the sync state
// written), against a service in the page that answers at once: only the vault's share of the sync is left. The
// next save waits until that sync ended, as when the user pauses longer than a sync takes; the wait is not timed.
import {
  defaultRuntime,
  type LocalNode,
  NativeVault,
  OfflineRepository,
  type RepositoryClient,
  type ServiceNode,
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
  readonly signedIn: boolean;
}

function saveArgs(args: unknown): SaveArgs {
  const given = (args ?? {}) as Partial<Record<keyof SaveArgs, unknown>>;
  const count = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : fallback;
  return {
    notes: count(given.notes, 10_000),
    saves: count(given.saves, 50),
    rounds: count(given.rounds, 5),
    signedIn: given.signedIn === true,
  };
}

/**
 * A signed-in client of a service that takes every update at once as the next version of the note, with its
 * content, and has no change from elsewhere to send.
 */
function answeringClient(rows: readonly LocalNode[]): RepositoryClient {
  const parents = new Map(rows.map((row) => [row.nodeId, row.parentNodeId]));
  const nodes: Partial<RepositoryClient['nodes']> = {
    update: (nodeId, changes): Promise<ServiceNode> => {
      const now = new Date().toISOString();
      return Promise.resolve({
        nodeId,
        parentNodeId: parents.get(nodeId) ?? null,
        ownerUserId: BENCH_USER,
        label: changes.label ?? '',
        metadata: changes.metadata ?? {},
        content: changes.content,
        position: changes.position ?? 0,
        createdAt: now,
        updatedAt: now,
        contentVersion: (changes.expectedVersion ?? 0) + 1,
      });
    },
    getChanges: (since = 0) =>
      Promise.resolve({
        nextSince: since,
        minChangeSeq: 0,
        purgeFrontierSeq: 0,
        latestChangeSeq: since,
        resetRequired: false,
        hasMore: false,
        changes: [],
      }),
  };
  return {
    isAuthenticated: () => true,
    getSession: () => ({ userId: BENCH_USER }),
    nodes,
    attachments: {},
  } as unknown as RepositoryClient;
}

async function vaultSaveBenchmark(args: unknown): Promise<unknown> {
  const { notes, saves, rounds, signedIn } = saveArgs(args);
  const bridge = nativeVaultApi();
  const commands: string[] = [];
  let lastBatch: unknown = null;
  // Whether the save being timed has yet to send its batch: the sync it starts sends batches of its own.
  let saveBatchDue = false;
  const api: VaultNativeApi = {
    ...bridge,
    invoke: (command, commandArgs) => {
      commands.push(command);
      // The batch's read, when it has one, goes last with a mark, so that the baseline runs it too.
      if (command === 'vault_batch' && saveBatchDue) {
        saveBatchDue = false;
        lastBatch = [
          ...(commandArgs['statements'] as unknown[]),
          ...(commandArgs['read'] === undefined ? [] : [{ ...(commandArgs['read'] as object), read: true }]),
        ];
      }
      return bridge.invoke(command, commandArgs);
    },
  };
  const vault = new NativeVault(api, { merges: syncMerges });
  // A vault left by an earlier run in this home goes first, with its key.
  await vault.discard();
  const store = await vault.open();
  // A position in the changes feed, so that a sync pulls changes instead of a whole tree.
  await store.setMeta({ userId: BENCH_USER, lastChangeSeq: 1 });
  const rows = benchVaultRows(notes);
  await store.replaceAll(rows);
  const client = signedIn ? answeringClient(rows) : OFFLINE_CLIENT;
  const repository = new OfflineRepository(
    store,
    client,
    new SyncEngine(store, client, defaultRuntime),
    defaultRuntime,
  );
  const noteIds = rows.filter((row) => row.metadata['type'] !== 'folder').map((row) => row.nodeId);

  const times: number[][] = [];
  // Signed in: how long each save's sync went on after the save answered, and the commands of the last one.
  const syncTimes: number[] = [];
  let syncCommands: string[] = [];
  let firstSave: string[] = [];
  let perSave: string[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const roundTimes: number[] = [];
    const nodeId = noteIds[round % noteIds.length] ?? '';
    for (let save = 0; save < saves; save += 1) {
      const content = { text: `Edited in round ${round}, save ${save}: `.padEnd(600, 'dolor sit ') };
      commands.length = 0;
      saveBatchDue = true;
      const start = performance.now();
      await repository.update(nodeId, { content });
      roundTimes.push(performance.now() - start);
      // The sync the save started may have sent its first command already: a save ends with its batch.
      perSave = signedIn ? commands.slice(0, commands.indexOf('vault_batch') + 1) : [...commands];
      if (save === 0) firstSave = perSave;
      if (signedIn) {
        const syncing = performance.now();
        const synced = await repository.syncInBackground();
        syncTimes.push(performance.now() - syncing);
        syncCommands = commands.slice(perSave.length);
        if (synced.status !== 'ok') throw new Error(`the sync after a save ended ${synced.status}`);
      }
    }
    times.push(roundTimes);
  }
  // The vault stays on disk, closed, for the driver's baseline on the same file.
  await vault.close();
  return {
    notes: rows.length,
    saves,
    signedIn,
    times,
    syncTimes,
    syncCommands,
    firstCommands: firstSave,
    commands: perSave,
    statements: lastBatch,
  };
}

export const VAULT_SAVE_BENCHMARK_CASES = {
  'benchmark-vault-save': vaultSaveBenchmark,
};
