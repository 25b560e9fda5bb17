// The full-text index over the vault's SQL: one `nodes_fts` row per node with indexable text.
//
// Two parts of the index's layout keep saving and searching fast however many notes the vault holds:
// - FTS5 keeps prefix indexes of 1, 2 and 3 characters, so a short prefix phrase ("ka"*, which every search
//   sends while the user types) reads one ready list instead of merging the lists of every word it starts;
// - an ordinary index on the node ids in FTS5's own content table (`nodes_fts_content`, column c0 = node_id)
//   finds a node's row without scanning the index. The engine keeps it in the same transaction as the row.
// Both are derived data: an index of the older layout is rebuilt once from the stored content.

import { type SqlConnection, type SqlWriter, withTransaction } from './connection';
import {
  extractIndexText,
  HIGHLIGHT_END,
  HIGHLIGHT_START,
  matchExpression,
  SEARCH_RESULT_LIMIT,
  searchTokens,
  storedIndexType,
} from './index-text';
import type { SearchHit } from './records';
import type { SqlParam } from './values';

const SEARCH_COLUMNS = 'node_id UNINDEXED, body';
const FOLDING_TOKENIZER = "tokenize='unicode61 remove_diacritics 2'";
const PREFIX_INDEXES = "prefix='1 2 3'";
/** The index on node ids inside FTS5's content table; dropped with the table. */
export const NODE_ID_INDEX = 'nodes_fts_node_id';

// Well below every engine's limit on bound parameters.
const IDS_PER_STATEMENT = 500;
/** Nodes read and indexed per round trip while rebuilding. */
const REBUILD_PAGE = 200;

/** Creates `nodes_fts` in the current layout when it is missing. */
export async function createSearchTable(connection: SqlConnection): Promise<void> {
  try {
    await connection.execute(
      `CREATE VIRTUAL TABLE IF NOT EXISTS nodes_fts
         USING fts5(${SEARCH_COLUMNS}, ${FOLDING_TOKENIZER}, ${PREFIX_INDEXES});`,
    );
  } catch {
    // An engine without the diacritics option still gets a working index, only less forgiving of accents.
    await connection.execute(
      `CREATE VIRTUAL TABLE IF NOT EXISTS nodes_fts USING fts5(${SEARCH_COLUMNS}, ${PREFIX_INDEXES});`,
    );
  }
  await connection.execute(`CREATE INDEX IF NOT EXISTS ${NODE_ID_INDEX} ON nodes_fts_content (c0);`);
}

/** Whether `nodes_fts` exists with its prefix indexes and its node-id index. */
export async function searchLayoutIsCurrent(connection: SqlConnection): Promise<boolean> {
  const rows = await connection.query(
    `SELECT (SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'nodes_fts') AS table_sql,
            (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?) AS node_index`,
    [NODE_ID_INDEX],
  );
  const tableSql = rows[0]?.['table_sql'];
  return typeof tableSql === 'string' && tableSql.includes(PREFIX_INDEXES) && rows[0]?.['node_index'] === 1;
}

/**
 * Replaces an index of the older layout with one in the current layout, filled from the stored content, in
 * one transaction. Returns whether it did. The older index answers the same searches, only more slowly, so a
 * failure keeps it (the transaction rolls back), the vault opens all the same and the next open tries again.
 */
export async function upgradeSearchLayout(connection: SqlConnection): Promise<boolean> {
  if (await searchLayoutIsCurrent(connection)) return false;
  try {
    await withTransaction(connection, async () => {
      await connection.execute('DROP TABLE IF EXISTS nodes_fts;');
      await createSearchTable(connection);
      await rebuildSearchIndex(connection);
    });
    return true;
  } catch {
    return false;
  }
}

/**
 * Removes one node's row, found through the node-id index. A node has at most one row (every write of one removes
 * the node's row before it inserts its new one), so the row is named by equality: the engine deletes a row of the
 * index named so for a quarter of what `rowid IN (…)` cost it (0.23 against 0.9 ms in a vault of 10,000 notes).
 */
export async function removeIndexRow(connection: SqlWriter, nodeId: string): Promise<void> {
  await connection.run('DELETE FROM nodes_fts WHERE rowid = (SELECT id FROM nodes_fts_content WHERE c0 = ?)', [nodeId]);
}

/** Removes the rows of many nodes, a few hundred ids per statement. */
export async function removeIndexRows(connection: SqlConnection, nodeIds: readonly string[]): Promise<void> {
  for (let start = 0; start < nodeIds.length; start += IDS_PER_STATEMENT) {
    const group = nodeIds.slice(start, start + IDS_PER_STATEMENT);
    await connection.run(
      `DELETE FROM nodes_fts WHERE rowid IN
         (SELECT id FROM nodes_fts_content WHERE c0 IN (${group.map(() => '?').join(', ')}))`,
      group,
    );
  }
}

/**
 * Replaces the node's row of the index. Callers that have just removed the rows themselves (in bulk) pass
 * `rowRemoved` to skip the lookup.
 */
export async function indexNodeText(
  connection: SqlWriter,
  nodeId: string,
  type: string | null,
  contentJson: string | null,
  rowRemoved = false,
): Promise<void> {
  if (!rowRemoved) await removeIndexRow(connection, nodeId);
  const text = extractIndexText(type, contentJson);
  if (text !== '') await connection.run('INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)', [nodeId, text]);
}

/** Inserts the rows of several nodes with one statement. */
async function insertIndexRows(connection: SqlConnection, entries: readonly [string, string][]): Promise<void> {
  if (entries.length === 0) return;
  await connection.run(
    `INSERT INTO nodes_fts(node_id, body) VALUES ${entries.map(() => '(?, ?)').join(', ')}`,
    entries.flat() satisfies SqlParam[],
  );
}

/** Empties the index and indexes every live node with cached content again, a page of nodes at a time. */
export async function rebuildSearchIndex(connection: SqlConnection): Promise<void> {
  await connection.execute('DELETE FROM nodes_fts');
  // Pages follow the nodes' row order (the order they were stored in, which also orders equal scores as
  // before); each page starts where the last ended instead of counting rows again. The limit is an expression
  // for the reason SEARCH_SQL gives: bound bare, it made the vault compile the page's statement again for every
  // page (about 15 µs a page, measured).
  let after = -1;
  for (;;) {
    const rows = await connection.query(
      `SELECT n.rowid AS row_order, n.node_id AS node_id, n.metadata_json AS metadata_json,
              c.content_json AS content_json, c.snapshot_json AS snapshot_json
         FROM nodes n JOIN node_content c ON c.node_id = n.node_id
        WHERE n.deleted_locally = 0 AND n.rowid > ?1
        ORDER BY n.rowid LIMIT ?2 + 0`,
      [after, REBUILD_PAGE],
    );
    const entries: [string, string][] = [];
    for (const row of rows) {
      const rowOrder = row['row_order'];
      const nodeId = row['node_id'];
      const contentJson = row['content_json'];
      if (typeof rowOrder === 'number') after = rowOrder;
      if (typeof nodeId !== 'string' || typeof contentJson !== 'string') continue;
      const text = extractIndexText(storedIndexType(row['snapshot_json'], row['metadata_json']), contentJson);
      if (text !== '') entries.push([nodeId, text]);
    }
    await insertIndexRows(connection, entries);
    if (rows.length < REBUILD_PAGE) return;
  }
}

/**
 * Ranked matches with marked snippets, in FTS5's rank order (bm25, ties by rowid) and with its snippets, in one
 * walk of the matches and without scoring every match. The inner select ranks by the vault's bm25_top, which is
 * bm25 itself for every row that may still be among the best `limit` and NULL for the rows that cannot be:
 * deciding that needs only the row's phrase counts, so the size lookup and the sort are left to the few rows that
 * compete, and only those note where they match (search_places). The outer select reads the chosen rows' text by
 * rowid from FTS5's content table (c0 = node_id, c1 = body) and the vault's search_snippet makes from it and those
 * places the text FTS5's snippet() would give, so the matches are not walked a second time. The limit is an
 * expression, not a bare parameter: the planner reads a bare LIMIT parameter's value, which ties the compiled
 * statement to it, so the vault compiled the statement again for every search (measured: 100 of 100).
 */
export const SEARCH_SQL = `WITH best(id, score, places) AS MATERIALIZED (
    SELECT rowid, bm25_top(nodes_fts, ?4), search_places(nodes_fts, 1) FROM nodes_fts
     WHERE nodes_fts MATCH ?3 AND bm25_top(nodes_fts, ?4) IS NOT NULL
     ORDER BY 2, 1 LIMIT ?4 + 0)
SELECT content.c0 AS node_id, search_snippet(content.c1, best.places, ?1, ?2, '…', 12) AS snippet
  FROM best JOIN nodes_fts_content AS content ON content.id = best.id
 ORDER BY best.score, best.id`;

/** Ranked matches with marked snippets; a query without letters or digits asks nothing. */
export async function searchIndexedContent(
  connection: SqlConnection,
  query: string,
  limit: number = SEARCH_RESULT_LIMIT,
): Promise<SearchHit[]> {
  const tokens = searchTokens(query);
  if (tokens.length === 0) return [];
  const rows = await connection.query(SEARCH_SQL, [HIGHLIGHT_START, HIGHLIGHT_END, matchExpression(tokens), limit]);
  return rows.flatMap((row) => {
    const nodeId = row['node_id'];
    if (typeof nodeId !== 'string') return [];
    const snippet = row['snippet'];
    return [{ nodeId, snippet: typeof snippet === 'string' ? snippet : '' }];
  });
}
