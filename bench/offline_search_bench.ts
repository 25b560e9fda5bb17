/// <reference types="node" />
// Search and save benchmark of the front end's offline store, at 10,000 and at 100,000 notes of realistic length
// in a real encrypted vault (the native harness, SQLCipher with its memory protection on as the app sets it). For
// each size it prints, side by side:
// - a search through the store, against the same query sent straight to the harness (the store's own overhead),
//   against the form the store sent before, which scored every match with bm25 before keeping the best, and
//   against FTS5's own `ORDER BY rank` form of it;
// - saving one note into the full index through the store, against the removal by a scan of the node ids that
//   the older index layout needed;
// - the one-time rebuild of the whole index from the stored content;
// and then how each figure grows from the smaller size to the larger. Prints figures; never passes or fails.
//
// Run from web/ after building qm_vault_harness (sizes optional, default 10000,100000):
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/offline_search_bench.ts [10000,100000]

import { performance } from 'node:perf_hooks';

import { type InvokeCommand, VaultConnection } from '../web/offline/connection';
import { HIGHLIGHT_END, HIGHLIGHT_START, matchExpression, searchTokens } from '../web/offline/index-text';
import { NativeVault } from '../web/offline/native-vault';
import type { LocalNode } from '../web/offline/records';
import { rebuildSearchIndex, SEARCH_SQL } from '../web/offline/search-index';
import { startVaultHarness } from '../web/offline/testing/vault-harness';
import { encodeSqlValues, type SqlParam } from '../web/offline/values';
import { type SearchCorpus, searchCorpus } from '../web/bench/search-corpus';

const SIZES = (process.argv[2] ?? '10000,100000').split(',').map((size) => Number.parseInt(size, 10));
const SEARCH_COUNT = 100;
const WRITE_COUNT = 50;
/** The older layout's scans are slow at the larger size; a few of them show the cost. */
const OLD_FORM_COUNT = 10;
const SEARCH_LIMIT = 50;
const LOAD_BATCH = 100;

/** FTS5's own rank order, as the store asked before: it sorts every match with its position lists. */
const RANK_ORDER_SQL = `SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet
  FROM nodes_fts WHERE nodes_fts MATCH ? ORDER BY rank LIMIT ?`;
/** The store's form before bm25_top: every match scored with bm25, the best kept by the engine's bounded sort. */
const SCORE_EVERY_MATCH_SQL = `SELECT node_id, snippet(nodes_fts, 1, ?1, ?2, '…', 12) AS snippet
  FROM nodes_fts
 WHERE nodes_fts MATCH ?3
   AND +rowid IN (SELECT rowid FROM nodes_fts WHERE nodes_fts MATCH ?3 ORDER BY bm25(nodes_fts), rowid LIMIT ?4)
 ORDER BY bm25(nodes_fts), rowid`;

function note(corpus: SearchCorpus, index: number, edit = 0): LocalNode {
  const at = new Date(Date.UTC(2024, 0, 1) + index * 60_000).toISOString();
  return {
    nodeId: `note-${index}`,
    parentNodeId: null,
    ownerUserId: 'bench-user',
    label: `Note ${index}`,
    metadata: { type: 'plain_text', schema: 'qm.plain.v1' },
    position: index,
    serverUpdatedAt: at,
    localWriteSeq: 0,
    deletedLocally: false,
    cachedAt: at,
    createdAt: at,
    contentVersion: 1 + edit,
    contentJson: JSON.stringify({ text: edit === 0 ? corpus.noteText() : `${corpus.noteText()} edit${edit}` }),
  };
}

interface Figures {
  mean: number;
  min: number;
  median: number;
  worst: number;
}

function figures(times: readonly number[]): Figures {
  const sorted = [...times].sort((a, b) => a - b);
  return {
    mean: times.reduce((sum, time) => sum + time, 0) / times.length,
    min: sorted[0] ?? 0,
    median: sorted[Math.floor(sorted.length / 2)] ?? 0,
    worst: sorted[sorted.length - 1] ?? 0,
  };
}

function show(f: Figures): string {
  return `${f.mean.toFixed(2).padStart(9)} / ${f.worst.toFixed(2).padStart(9)}`;
}

/** mean / min / median / max (the worst), ms. */
function spread(f: Figures): string {
  return [f.mean, f.min, f.median, f.worst].map((time) => time.toFixed(2)).join(' / ');
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

interface SizeResult {
  notes: number;
  contentMiB: number;
  rebuildSeconds: number;
  search: Figures;
  direct: Figures;
  everyMatch: Figures;
  rankOrder: Figures;
  write: Figures;
  scanWrite: Figures;
}

async function measure(noteCount: number): Promise<SizeResult> {
  const harness = await startVaultHarness();
  try {
    let handle = '';
    const invoke: InvokeCommand = async (command, args) => {
      const reply = await harness.api.invoke(command, args);
      if (command === 'vault_open') handle = String(reply);
      return reply;
    };
    const vault = new NativeVault({ ...harness.api, invoke });
    const store = await vault.open();
    // A second queue on the store's native connection, used only while the store is idle.
    const sql = new VaultConnection(harness.api.invoke, handle);
    const corpus = searchCorpus();
    const notes = Array.from({ length: noteCount }, (_, index) => note(corpus, index));
    const contentBytes = notes.reduce((sum, n) => sum + (n.contentJson?.length ?? 0), 0);

    // The rows go in as the sync would leave them; the index is then built the way an upgrade rebuilds it.
    await sql.beginTransaction();
    for (let start = 0; start < noteCount; start += LOAD_BATCH) {
      const group = notes.slice(start, start + LOAD_BATCH);
      const tuples = (width: number): string => group.map(() => `(${Array(width).fill('?').join(', ')})`).join(', ');
      await sql.run(
        `INSERT INTO nodes (node_id, owner_user_id, label, metadata_json, position, cached_at) VALUES ${tuples(6)}`,
        group.flatMap((n): SqlParam[] => [
          n.nodeId,
          n.ownerUserId,
          n.label,
          JSON.stringify(n.metadata),
          n.position,
          n.cachedAt,
        ]),
      );
      await sql.run(
        `INSERT INTO node_content (node_id, content_json, cached_at) VALUES ${tuples(3)}`,
        group.flatMap((n): SqlParam[] => [n.nodeId, n.contentJson, n.cachedAt]),
      );
    }
    await sql.commitTransaction();
    const rebuildStart = performance.now();
    await sql.beginTransaction();
    await rebuildSearchIndex(sql);
    await sql.commitTransaction();
    const rebuildSeconds = (performance.now() - rebuildStart) / 1000;

    const searchTimes: number[] = [];
    const directTimes: number[] = [];
    const everyMatchTimes: number[] = [];
    const rankOrderTimes: number[] = [];
    for (let i = 0; i < SEARCH_COUNT; i += 1) {
      const text = corpus.query(i);
      const expression = matchExpression(searchTokens(text));
      const values = encodeSqlValues([HIGHLIGHT_START, HIGHLIGHT_END, expression, SEARCH_LIMIT]);
      const direct = (sqlText: string) => () => harness.request('query', { handle, sql: sqlText, values });
      // Alternate which goes first, so that neither always meets a warmer cache.
      const runs: (() => Promise<void>)[] = [
        async () => void searchTimes.push(await timed(() => store.searchContent(text, SEARCH_LIMIT))),
        async () => void directTimes.push(await timed(direct(SEARCH_SQL))),
        async () => void everyMatchTimes.push(await timed(direct(SCORE_EVERY_MATCH_SQL))),
      ];
      if (i < OLD_FORM_COUNT)
        runs.push(async () => void rankOrderTimes.push(await timed(direct(RANK_ORDER_SQL))));
      if (i % 2 === 1) runs.reverse();
      for (const run of runs) await run();
    }

    const writeTimes: number[] = [];
    for (let i = 0; i < WRITE_COUNT; i += 1)
      writeTimes.push(await timed(() => store.upsertLocal(note(corpus, (i * 487) % noteCount, i + 1))));
    const scanWriteTimes: number[] = [];
    for (let i = 0; i < OLD_FORM_COUNT; i += 1) {
      const edited = note(corpus, (i * 733) % noteCount, i + 100);
      scanWriteTimes.push(
        await timed(async () => {
          await sql.beginTransaction();
          await sql.run('DELETE FROM nodes_fts WHERE node_id = ?', [edited.nodeId]);
          await sql.run('INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)', [edited.nodeId, `edited ${i}`]);
          await sql.commitTransaction();
        }),
      );
    }
    await vault.discard();
    return {
      notes: noteCount,
      contentMiB: contentBytes / 1024 / 1024,
      rebuildSeconds,
      search: figures(searchTimes),
      direct: figures(directTimes),
      everyMatch: figures(everyMatchTimes),
      rankOrder: figures(rankOrderTimes),
      write: figures(writeTimes),
      scanWrite: figures(scanWriteTimes),
    };
  } finally {
    await harness.stop();
  }
}

/** The search goals, mean / worst in ms, by the number of notes. */
function searchGoal(notes: number): string {
  return notes <= 10_000 ? '<= 10 / 50' : '<= 50 / 200';
}

async function main(): Promise<void> {
  const results: SizeResult[] = [];
  for (const size of SIZES) results.push(await measure(size));

  console.log('offline_search_bench: ms, mean / worst; goal at 10,000 notes: save <= 5 / 20');
  console.log(
    `${'notes'.padStart(7)} ${'MiB'.padStart(6)} ${'rebuild s'.padStart(9)}  ${'search (store)'.padStart(21)}  ` +
      `${'same query direct'.padStart(21)}  ${'scoring every match'.padStart(21)}  ` +
      `${'FTS5 rank order'.padStart(21)}  ${'save (store)'.padStart(21)}  ${'save, id scan'.padStart(21)}`,
  );
  for (const r of results)
    console.log(
      `${String(r.notes).padStart(7)} ${r.contentMiB.toFixed(1).padStart(6)} ` +
        `${r.rebuildSeconds.toFixed(1).padStart(9)}  ${show(r.search)}  ${show(r.direct)}  ${show(r.everyMatch)}  ` +
        `${show(r.rankOrder)}  ${show(r.write)}  ${show(r.scanWrite)}`,
    );
  console.log('search, ms, mean / min / median / max over the same queries; ratios of the means');
  for (const r of results)
    console.log(
      `${String(r.notes).padStart(7)} notes: store ${spread(r.search)}; direct ${spread(r.direct)}; ` +
        `scoring every match ${spread(r.everyMatch)}; store / direct ${(r.search.mean / r.direct.mean).toFixed(2)}x, ` +
        `store / scoring every match ${(r.search.mean / r.everyMatch.mean).toFixed(2)}x; ` +
        `goal ${searchGoal(r.notes)} (mean / worst)`,
    );
  const [small, large] = results;
  if (small !== undefined && large !== undefined) {
    const grow = (a: Figures, b: Figures): string => `${(b.mean / a.mean).toFixed(2)}x`;
    console.log(
      `growth from ${small.notes} to ${large.notes} notes (${(large.notes / small.notes).toFixed(0)}x the notes): ` +
        `search ${grow(small.search, large.search)}, direct ${grow(small.direct, large.direct)}, ` +
        `scoring every match ${grow(small.everyMatch, large.everyMatch)}, ` +
        `rank order ${grow(small.rankOrder, large.rankOrder)}, save ${grow(small.write, large.write)}, ` +
        `save with id scan ${grow(small.scanWrite, large.scanWrite)}, ` +
        `rebuild ${(large.rebuildSeconds / small.rebuildSeconds).toFixed(2)}x`,
    );
  }
}

await main();
