// The vault both repository benchmarks fill: folders of 49 plain-text notes each, with text long enough to index.
import type { LocalNode, RepositoryClient } from '../offline';

export const BENCH_USER = 'bench-user';
export const FOLDER_SHARE = 50;
const NOTE_METADATA = { type: 'plain_text', schema: 'qm.plaintext.v1' } as const;
const FOLDER_METADATA = { type: 'folder', schema: 'qm.folder.v1' } as const;

/** A signed-out client: the repository writes locally and starts no sync. */
export const OFFLINE_CLIENT = {
  isAuthenticated: () => false,
  getSession: () => null,
  nodes: {},
  attachments: {},
} as unknown as RepositoryClient;

export function benchVaultRows(count: number): LocalNode[] {
  const now = new Date().toISOString();
  const rows: LocalNode[] = [];
  let folder: string | null = null;
  for (let i = 0; i < count; i += 1) {
    const isFolder = i % FOLDER_SHARE === 0;
    const nodeId = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    rows.push({
      nodeId,
      parentNodeId: isFolder ? null : folder,
      ownerUserId: BENCH_USER,
      label: isFolder ? `Folder ${i}` : `Note ${i} about the garden and the budget`,
      metadata: isFolder ? FOLDER_METADATA : NOTE_METADATA,
      position: i % FOLDER_SHARE,
      contentVersion: 1,
      serverUpdatedAt: now,
      localWriteSeq: 0,
      deletedLocally: false,
      cachedAt: now,
      createdAt: now,
      contentJson: isFolder ? null : JSON.stringify({ text: `Meeting notes ${i}: `.padEnd(600, 'lorem ipsum ') }),
    });
    if (isFolder) folder = nodeId;
  }
  return rows;
}
