// The offline search in the real web view, through the page's real path: the store's searchContent over the
// command bridge into an encrypted vault of the host (SQLCipher with its memory protection on), at the number of
// notes the driver asks for; beside it the same query sent straight over the bridge, which is the store's own
// share. The driver compares both with the raw engine running the same query (bench/search_bench.cpp). The vault
// is filled as a sync leaves it, its index rows written with it, and discarded at the end. Answers with the times
// of every search; nothing here passes or fails on time.
import {
  HIGHLIGHT_END,
  HIGHLIGHT_START,
  type InvokeCommand,
  matchExpression,
  NativeVault,
  normalizeIndexText,
  SEARCH_SQL,
  searchTokens,
  type SqlParam,
  VaultConnection,
} from '../offline';
import { nativeVaultApi } from '../vault';
import { searchCorpus } from './search-corpus';

const LOAD_BATCH = 100;
const SEARCH_LIMIT = 50;

interface SearchBenchArgs {
  notes: number;
  queries: number;
}

function argsOf(args: unknown): SearchBenchArgs {
  const given = (args ?? {}) as Partial<Record<keyof SearchBenchArgs, unknown>>;
  const count = (value: unknown, fallback: number): number =>
    typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : fallback;
  return { notes: count(given.notes, 10_000), queries: count(given.queries, 100) };
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

/** Rows, content and index rows of `count` plain-text notes, a hundred per statement, in one transaction. */
async function fill(connection: VaultConnection, count: number): Promise<void> {
  const corpus = searchCorpus();
  const at = '2024-01-01T00:00:00.000Z';
  const tuples = (rows: number, width: number): string =>
    Array.from({ length: rows }, () => `(${Array(width).fill('?').join(', ')})`).join(', ');
  await connection.beginTransaction();
  for (let start = 0; start < count; start += LOAD_BATCH) {
    const group = Array.from({ length: Math.min(LOAD_BATCH, count - start) }, (_, i) => ({
      nodeId: `note-${start + i}`,
      text: corpus.noteText(),
    }));
    await connection.run(
      `INSERT INTO nodes (node_id, owner_user_id, label, metadata_json, position, cached_at) VALUES ${tuples(group.length, 6)}`,
      group.flatMap((n, i): SqlParam[] => [
        n.nodeId,
        'bench-user',
        `Note ${start + i}`,
        '{"type":"plain_text"}',
        start + i,
        at,
      ]),
    );
    await connection.run(
      `INSERT INTO node_content (node_id, content_json, cached_at) VALUES ${tuples(group.length, 3)}`,
      group.flatMap((n): SqlParam[] => [n.nodeId, JSON.stringify({ text: n.text }), at]),
    );
    await connection.run(
      `INSERT INTO nodes_fts (node_id, body) VALUES ${tuples(group.length, 2)}`,
      group.flatMap((n): SqlParam[] => [n.nodeId, normalizeIndexText(n.text)]),
    );
  }
  await connection.commitTransaction();
}

/** Fills a vault, then times each query through the store and straight over the bridge, taking turns first. */
async function benchmarkOfflineSearch(args: unknown): Promise<unknown> {
  const { notes, queries } = argsOf(args);
  const api = nativeVaultApi();
  let handle = '';
  const invoke: InvokeCommand = async (command, commandArgs) => {
    const reply = await api.invoke(command, commandArgs);
    if (command === 'vault_open') handle = String(reply);
    return reply;
  };
  const vault = new NativeVault({ ...api, invoke });
  const store = await vault.open();
  try {
    // A second queue on the store's connection, used only while the store is idle.
    const connection = new VaultConnection(api.invoke, handle);
    const fillMs = await timed(() => fill(connection, notes));
    const corpus = searchCorpus();
    const storeMs: number[] = [];
    const bridgeMs: number[] = [];
    let rows = 0;
    for (let i = 0; i < queries; i += 1) {
      const text = corpus.query(i);
      const values = [HIGHLIGHT_START, HIGHLIGHT_END, matchExpression(searchTokens(text)), SEARCH_LIMIT];
      const runs = [
        async () => {
          let found = 0;
          storeMs.push(await timed(async () => (found = (await store.searchContent(text, SEARCH_LIMIT)).length)));
          rows += found;
        },
        async () => void bridgeMs.push(await timed(() => connection.query(SEARCH_SQL, values))),
      ];
      if (i % 2 === 1) runs.reverse();
      for (const run of runs) await run();
    }
    return { notes, queries, fillMs, rows, storeMs, bridgeMs };
  } finally {
    await vault.discard();
  }
}

export const SEARCH_BENCHMARK_CASES = {
  'benchmark-offline-search': benchmarkOfflineSearch,
};
