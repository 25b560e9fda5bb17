import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';

import type { QuillmarkClient } from '../client';
import { Translator } from '../i18n';
import type { TreeNodeRow } from './tree/tree';
import { WorkspaceView } from './WorkspaceView';
import { fakeWorkspaceRepository } from './testing';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const row = (id: string, label: string, fields: Partial<TreeNodeRow> = {}): TreeNodeRow => ({
  nodeId: id,
  parentNodeId: null,
  ownerUserId: 'me',
  label,
  metadata: { type: 'rich_text' },
  position: 0,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

function renderWorkspace() {
  const rows = [
    row('f0000000-0000-4000-8000-000000000001', 'Projects', { metadata: { type: 'folder' } }),
    row('n0000000-0000-4000-8000-000000000002', 'Plan', { position: 1 }),
  ];
  const repository = {
    getTreeNodes: vi.fn(async () => rows),
    currentUserId: async () => 'me',
    listOutbox: async () => [],
    hasUnresolvedOutbox: async () => false,
    create: vi.fn(),
    move: vi.fn(async () => {}),
    update: vi.fn(async () => ({})),
    delete: vi.fn(async () => {}),
    reorderSiblings: vi.fn(async () => {}),
  };
  const favorites = {
    getFavorites: async () => [],
    addFavorite: vi.fn(async () => {}),
    removeFavorite: vi.fn(async () => {}),
  };
  const client = {
    isAuthenticated: () => true,
    favorites,
    recent: { getRecentNodes: async () => [], trackNodeAccess: async () => {} },
  } as unknown as QuillmarkClient;
  render(
    <WorkspaceView
      client={client}
      repository={fakeWorkspaceRepository(repository)}
      sync="ok"
      syncMessage={null}
      onRetrySync={vi.fn()}
      onRequestSignIn={vi.fn()}
      onLock={vi.fn(async () => {})}
      onSignOut={vi.fn(async () => {})}
      theme="light"
      setTheme={vi.fn()}
      storage={null}
    />,
  );
  return { repository, favorites };
}

// The first render loads the whole workspace: on a busy machine it takes longer than the default limit.
describe('node menus in the workspace', { timeout: 20_000 }, () => {
  it('a secondary click on a row opens its menu; Rename renames through the repository', async () => {
    const { repository } = renderWorkspace();
    fireEvent.contextMenu(await screen.findByText('Plan'), { clientX: 20, clientY: 30 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    expect(screen.queryByRole('menu')).toBeNull();
    const field = screen.getByRole('textbox', { name: 'New name' }) as HTMLInputElement;
    expect(field.value).toBe('Plan');
    fireEvent.input(field, { target: { value: ' Roadmap ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(repository.update).toHaveBeenCalledWith('n0000000-0000-4000-8000-000000000002', { label: 'Roadmap' });
    expect(screen.getByText('Roadmap')).toBeTruthy();
  });

  it('Copy Link copies the note link inside the click; Add to Favorites asks the service', async () => {
    const { favorites } = renderWorkspace();
    const copied: string[] = [];
    // The test document has no copy command: the view's is stood in for, reading the selected text area.
    const execCommand = vi.fn((command: string) => {
      const area = document.activeElement as HTMLTextAreaElement;
      if (command === 'copy') copied.push(area.value);
      return true;
    });
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    onTestFinished(() => {
      delete (document as { execCommand?: unknown }).execCommand;
    });
    fireEvent.contextMenu(await screen.findByText('Plan'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Copy Link' }));
    expect(copied).toEqual(['quillmark://note/n0000000-0000-4000-8000-000000000002']);
    fireEvent.contextMenu(screen.getByText('Plan'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Add to Favorites' }));
    await waitFor(() => expect(favorites.addFavorite).toHaveBeenCalledWith('n0000000-0000-4000-8000-000000000002'));
  });

  it('a secondary click on the empty list opens the root menu; Delete asks first and removes the row', async () => {
    const { repository } = renderWorkspace();
    await screen.findByText('Plan');
    fireEvent.contextMenu(document.querySelector('.tree-list')!, { clientX: 5, clientY: 5 });
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual([
      'New note',
      'New folder',
      'Sort contents…',
      'Collapse All',
    ]);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(screen.getByText('Projects'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    expect(screen.getByRole('heading', { name: 'Delete “Projects”?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByText('Projects')).toBeNull());
    expect(repository.delete).toHaveBeenCalledWith('f0000000-0000-4000-8000-000000000001');
  });
});
