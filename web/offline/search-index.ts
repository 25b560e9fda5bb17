// The full-text index over the vault's SQL: one `nodes_fts` row per node with indexable text.

import { type SqlConnection } from './connection';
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

/**
 * Replaces the node's row of the index. `node_id` is not indexed, so removing one node's row scans the whole
 * index; callers that have just removed the rows themselves (in bulk) pass `rowRemoved` to skip that scan.
 */
export async function indexNodeText(
  connection: SqlConnection,
  nodeId: string,
  type: string | null,
  contentJson: string | null,
  rowRemoved = false,
): Promise<void> {
  if (!rowRemoved) await connection.run('DELETE FROM nodes_fts WHERE node_id = ?', [nodeId]);
  const text = extractIndexText(type, contentJson);
  if (text !== '') await connection.run('INSERT INTO nodes_fts(node_id, body) VALUES (?, ?)', [nodeId, text]);
}

// Well below every engine's limit on bound parameters.
const IDS_PER_STATEMENT = 500;

/** Removes the index rows of many nodes with one scan of the index per few hundred ids. */
export async function removeIndexRows(connection: SqlConnection, nodeIds: readonly string[]): Promise<void> {
  for (let start = 0; start < nodeIds.length; start += IDS_PER_STATEMENT) {
    const group = nodeIds.slice(start, start + IDS_PER_STATEMENT);
    await connection.run(`DELETE FROM nodes_fts WHERE node_id IN (${group.map(() => '?').join(', ')})`, group);
  }
}

/** Empties the index and indexes every live node with cached content again. */
export async function rebuildSearchIndex(connection: SqlConnection): Promise<void> {
  await connection.execute('DELETE FROM nodes_fts');
  const rows = await connection.query(
    `SELECT n.node_id AS node_id, n.metadata_json AS metadata_json, c.content_json AS content_json,
            c.snapshot_json AS snapshot_json
       FROM nodes n JOIN node_content c ON c.node_id = n.node_id
      WHERE n.deleted_locally = 0`,
  );
  for (const row of rows) {
    const nodeId = row['node_id'];
    const contentJson = row['content_json'];
    if (typeof nodeId !== 'string' || typeof contentJson !== 'string') continue;
    const type = storedIndexType(row['snapshot_json'], row['metadata_json']);
    await indexNodeText(connection, nodeId, type, contentJson, true);
  }
}

export const SEARCH_SQL = `SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet
  FROM nodes_fts WHERE nodes_fts MATCH ? ORDER BY rank LIMIT ?`;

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
