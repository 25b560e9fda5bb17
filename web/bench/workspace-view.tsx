// The workspace on the browser bench, over an in-memory repository seeded with a small tree: "&state=" picks
// the tree list's state (tree, empty, error, signed-out) for the screenshots of each, or "long": the same tree with
// a folder of 400 notes at the end, a list long enough to be drawn in part.
import { useMemo } from 'preact/hooks';

import type { QuillmarkClient } from '../client';
import { type TreeNodeRow, WorkspaceView } from '../workspace';
import { fakeWorkspaceRepository } from '../workspace/testing';

const USER = 'bench-user';
const LONG_FOLDER_NOTES = 400;

function node(id: string, label: string, parent: string | null, position: number, type = 'rich_text'): TreeNodeRow {
  return {
    nodeId: id,
    parentNodeId: parent,
    ownerUserId: USER,
    label,
    metadata: { type },
    position,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
  };
}

const SEED: readonly TreeNodeRow[] = [
  node('projects', 'Projects', null, 0, 'folder'),
  node('garden', 'Garden plan', 'projects', 0),
  node('kitchen', 'Kitchen renovation', 'projects', 1, 'todo'),
  node('trips', 'Trips', 'projects', 2, 'folder'),
  node('lisbon', 'Lisbon in spring', 'trips', 0, 'gallery'),
  node('work', 'Work', null, 1, 'folder'),
  node('annual', 'ANNUAL review', 'work', 0),
  node('standup', 'Stand-up notes', 'work', 1, 'plain_text'),
  node('ideas', 'Ideas', null, 2),
  node('reading', 'Reading list', null, 3, 'todo'),
  {
    ...node('shared', 'Family recipes', null, 4, 'folder'),
    ownerUserId: 'someone-else',
    shareId: 'share-1',
    shareStatus: 'active',
    sharerFirstName: 'Ana',
    sharerLastName: 'Lind',
    permission: 'edit',
  },
  { ...node('soup', 'Pumpkin soup', 'shared', 0), ownerUserId: 'someone-else' },
];

function benchRepository(state: string) {
  const rows: TreeNodeRow[] = state === 'empty' || state === 'signed-out' ? [] : [...SEED];
  if (state === 'long') {
    rows.push(node('archive', 'Archive', null, 5, 'folder'));
    for (let i = 0; i < LONG_FOLDER_NOTES; i++) rows.push(node(`archived-${i}`, `Archived ${i}`, 'archive', i));
  }
  let serial = 0;
  return {
    getTreeNodes: async () => {
      if (state === 'error') throw new Error('The notes on this computer could not be read.');
      return [...rows];
    },
    currentUserId: async () => USER,
    listOutbox: async () => [],
    hasUnresolvedOutbox: async () => false,
    create: async (input: { label: string; metadata: Record<string, unknown>; parentNodeId: string | null }) => {
      const created = node(
        `created-${++serial}`,
        input.label,
        input.parentNodeId,
        rows.length,
        String(input.metadata.type),
      );
      rows.push(created);
      return created;
    },
    move: async (nodeId: string, parentId: string | null, position: number) => {
      const at = rows.findIndex((row) => row.nodeId === nodeId);
      if (at >= 0) rows[at] = { ...rows[at]!, parentNodeId: parentId, position };
    },
  };
}

function benchClient(signedIn: boolean): QuillmarkClient {
  return {
    isAuthenticated: () => signedIn,
    favorites: {
      getFavorites: async () => [{ id: 'kitchen' }, { id: 'work' }],
      addFavorite: async () => {},
      removeFavorite: async () => {},
    },
    recent: { getRecentNodes: async () => [{ id: 'annual' }, { id: 'ideas' }], trackNodeAccess: async () => {} },
  } as unknown as QuillmarkClient;
}

export function WorkspaceBenchView() {
  const params = new URLSearchParams(window.location.search);
  const state = params.get('state') ?? 'tree';
  const repository = useMemo(() => fakeWorkspaceRepository(benchRepository(state)), [state]);
  const client = useMemo(() => benchClient(state !== 'signed-out'), [state]);
  const theme = document.documentElement.dataset['theme'] === 'dark' ? 'dark' : 'light';
  return (
    <div class="app" style={{ height: '100vh' }}>
      <WorkspaceView
        client={client}
        repository={repository}
        sync={state === 'signed-out' ? 'offline' : 'ok'}
        syncMessage={null}
        onRetrySync={() => undefined}
        onRequestSignIn={() => undefined}
        onLock={async () => {}}
        onSignOut={async () => {}}
        theme={theme}
        setTheme={(next) => {
          document.documentElement.dataset['theme'] = next === 'dark' ? 'dark' : 'light';
        }}
        storage={localStorage}
      />
    </div>
  );
}
