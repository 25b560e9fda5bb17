import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { QuillmarkClient } from '../client';
import { Translator } from '../i18n';
import type { TreeNodeRow } from './tree/tree';
import { OPENING_RECORD_PAUSE_MS } from './sidebar/use-quick-access';
import { WorkspaceView, type WorkspaceViewProps } from './WorkspaceView';
import { fakeWorkspaceRepository } from './testing';
import type { OutboxRow } from './workspace-state';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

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

const ROWS = [
  row('folder', 'Projects', { metadata: { type: 'folder' } }),
  row('plan', 'Plan', { parentNodeId: 'folder' }),
  row('annual', 'ANNUAL <b>review</b>', { position: 1 }),
];

function fakeShares() {
  const offered = [
    {
      shareId: 's1',
      rootNodeId: 'r1',
      sharerUsername: 'ada',
      sharerFirstName: 'Ada',
      sharerLastName: 'Byron',
      permission: 'edit',
      createdAt: '2026-01-01T00:00:00Z',
    },
    {
      shareId: 's2',
      rootNodeId: 'r2',
      sharerUsername: 'bo',
      sharerFirstName: null,
      sharerLastName: null,
      permission: 'view',
      createdAt: '',
    },
  ];
  return {
    offered,
    listAllShares: vi.fn(async () => [{ rootNodeId: 'folder' }]),
    getPendingShares: vi.fn(async () => offered),
    decryptPendingShare: vi.fn(async (share: { shareId: string }) => {
      if (share.shareId === 's2') throw new Error('bad key');
      return { label: 'Recipes', metadata: { type: 'folder' } };
    }),
    acceptShare: vi.fn(async (id: string) => {
      offered.splice(
        offered.findIndex((share) => share.shareId === id),
        1,
      );
    }),
    declineShare: vi.fn(async () => {
      throw new Error('Share already gone');
    }),
  };
}

function fakeClient(signedIn: boolean, shares = fakeShares()) {
  return {
    isAuthenticated: () => signedIn,
    shares,
    publicShares: { listPublicShares: async () => [{ rootNodeId: 'folder', revokedAt: null }] },
    favorites: { getFavorites: async () => [], addFavorite: async () => {}, removeFavorite: async () => {} },
    recent: { getRecentNodes: async () => [], trackNodeAccess: async () => {} },
  } as unknown as QuillmarkClient;
}

function renderWorkspace(overrides: Partial<WorkspaceViewProps> = {}, outbox: readonly OutboxRow[] = []) {
  const repository = {
    getTreeNodes: vi.fn(async () => ROWS),
    currentUserId: async () => 'me',
    listOutbox: async () => outbox,
    hasUnresolvedOutbox: async () => outbox.length > 0,
    create: vi.fn(),
    move: vi.fn(),
  };
  const props: WorkspaceViewProps = {
    client: fakeClient(true),
    repository: fakeWorkspaceRepository(repository),
    sync: 'ok',
    syncMessage: null,
    onRetrySync: vi.fn(),
    onRequestSignIn: vi.fn(),
    onLock: vi.fn(async () => {}),
    onSignOut: vi.fn(async () => {}),
    theme: 'light',
    setTheme: vi.fn(),
    storage: null,
    ...overrides,
  };
  const view = render(<WorkspaceView {...props} />);
  const rerender = (next: Partial<WorkspaceViewProps>) => view.rerender(<WorkspaceView {...props} {...next} />);
  return { props, repository, rerender };
}

describe('WorkspaceView', () => {
  it('shows the outline with top-level folders open, names as text, the count and the sync line', async () => {
    renderWorkspace();
    await screen.findByText('Plan');
    expect(screen.getByText('ANNUAL <b>review</b>')).toBeTruthy();
    expect(document.querySelector('.tree-list b')).toBeNull();
    expect(screen.getByText('3 items')).toBeTruthy();
    expect(screen.getByText('Synced')).toBeTruthy();
  });

  it('a row passed during a drag keeps no zone once the pointer is over a row that cannot take the drop', async () => {
    renderWorkspace();
    await screen.findByText('Plan');
    const rowOf = (id: string) => document.querySelector(`.tree-row[data-node-id="${id}"]`)!;
    fireEvent.dragStart(rowOf('folder'));
    fireEvent.dragOver(rowOf('annual'));
    expect(rowOf('annual').className).toMatch(/drop-before/);
    // Plan lies inside the dragged folder.
    fireEvent.dragOver(rowOf('plan'));
    expect(document.querySelector('[class*="drop-"]')).toBeNull();
  });

  // WebKit sends a drag-enter and no drag-over when the pointer comes onto another element: the drop must be taken
  // on either, or a drop right after such a move is refused and the drag cancelled.
  it.each(['dragEnter', 'dragOver'] as const)('a row takes the drop on a %s alone', async (kind) => {
    renderWorkspace();
    await screen.findByText('Plan');
    const rowOf = (id: string) => document.querySelector(`.tree-row[data-node-id="${id}"]`)!;
    fireEvent.dragStart(rowOf('plan'));
    const name = rowOf('annual').querySelector('.tree-row-name')!;
    expect(fireEvent[kind](name), 'the event was taken').toBe(false);
    expect(rowOf('annual').className).toMatch(/drop-before/);
    // Then onto the browse header or empty space: the zone passed goes.
    fireEvent[kind](document.querySelector('.sidebar-divider')!);
    expect(document.querySelector('[class*="drop-"]')).toBeNull();
  });

  it.each(['dragEnter', 'dragOver'] as const)(
    'the browse back button takes the drop on a %s alone, keeps its mark over its icon and moves the note up',
    async (kind) => {
      const { repository } = renderWorkspace();
      await screen.findByText('Plan');
      fireEvent.click(screen.getByRole('radio', { name: /browse/i }));
      fireEvent.click(await screen.findByText('Projects'));
      const plan = (await screen.findByText('Plan')).closest('.tree-row')!;
      const back = document.querySelector<HTMLElement>('.browse-back')!;
      const icon = back.querySelector('svg')!;
      fireEvent.dragStart(plan);
      expect(fireEvent[kind](back), 'the event was taken').toBe(false);
      expect(back.classList.contains('is-drop-target')).toBe(true);
      // Onto the icon: a drag-enter there and a drag-leave of the button itself, the pointer still on the button.
      expect(fireEvent[kind](icon)).toBe(false);
      // The test's DOM has no layout: the element under the pointer is set here.
      let under: Element = icon;
      Object.defineProperty(document, 'elementFromPoint', { configurable: true, value: () => under });
      try {
        fireEvent.dragLeave(back);
        expect(back.classList.contains('is-drop-target')).toBe(true);
        under = document.body;
        fireEvent.dragLeave(back);
        expect(back.classList.contains('is-drop-target')).toBe(false);
      } finally {
        Reflect.deleteProperty(document, 'elementFromPoint');
      }
      fireEvent[kind](icon);
      fireEvent.drop(icon);
      await waitFor(() => expect(repository.move).toHaveBeenCalled());
      expect(repository.move.mock.calls[0]).toEqual(expect.arrayContaining(['plan', null]));
    },
  );

  it('searches names and shows the scope, with the match in bold', async () => {
    renderWorkspace();
    await screen.findByText('Plan');
    fireEvent.input(screen.getByLabelText('Search all notes by name'), { target: { value: 'an' } });
    expect(screen.getByText('All Notes · 2 results by name')).toBeTruthy();
    const bold = [...document.querySelectorAll('.tree-row strong')].map((b) => b.textContent);
    expect(bold).toEqual(['an', 'AN']);
  });

  it('Ctrl+F focuses the search field but leaves other text fields alone', async () => {
    renderWorkspace();
    await screen.findByText('Plan');
    const other = document.createElement('textarea');
    document.body.append(other);
    other.focus();
    fireEvent.keyDown(other, { key: 'f', ctrlKey: true });
    expect(document.activeElement).toBe(other);
    fireEvent.keyDown(document.body, { key: 'f', ctrlKey: true });
    expect(document.activeElement).toBe(screen.getByLabelText('Search all notes by name'));
    other.remove();
  });

  it('arrow keys move between rows and stop at the last one', async () => {
    renderWorkspace();
    const plan = (await screen.findByText('Plan')).closest('button')!;
    plan.focus();
    fireEvent.keyDown(plan, { key: 'ArrowDown' });
    const last = document.activeElement as HTMLElement;
    expect(last.dataset.nodeId).toBe('annual');
    fireEvent.keyDown(last, { key: 'ArrowDown' });
    expect((document.activeElement as HTMLElement).dataset.nodeId).toBe('annual');
    fireEvent.keyDown(plan, { key: 'ArrowLeft' });
    expect((document.activeElement as HTMLElement).dataset.nodeId).toBe('folder');
  });

  it('arrow keys move through a long list past the rows first drawn, each next row drawn before it is reached', async () => {
    const notes = Array.from({ length: 300 }, (_, i) => row(`n${i}`, `Note ${i}`, { position: i }));
    renderWorkspace({
      repository: fakeWorkspaceRepository({
        getTreeNodes: async () => notes,
        currentUserId: async () => 'me',
        listOutbox: async () => [],
      }),
    });
    const first = (await screen.findByText('Note 0')).closest('button')!;
    const drawn = document.querySelectorAll('.tree-row').length;
    expect(drawn).toBeLessThan(notes.length);
    first.focus();
    for (let i = 0; i < drawn + 20; i++) fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect((document.activeElement as HTMLElement).dataset.nodeId).toBe(`n${drawn + 20}`);
    for (let i = 0; i < 5; i++) fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect((document.activeElement as HTMLElement).dataset.nodeId).toBe(`n${drawn + 15}`);
  });

  it('sign-out with three waiting changes, one a conflict, names 3 and discards on confirm', async () => {
    const outbox = [
      { nodeId: 'plan', status: 'pending' },
      { nodeId: 'annual', status: 'pending' },
      { nodeId: 'folder', status: 'conflict' },
    ];
    const { props } = renderWorkspace({}, outbox);
    await screen.findByText('Plan');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByText(/^3 changes on this computer never reached the server/);
    fireEvent.click(screen.getByRole('button', { name: 'Discard and sign out' }));
    await waitFor(() => expect(props.onSignOut).toHaveBeenCalledWith({ discardPending: true }));
  });

  it('signed out, the foot offers to sign in', async () => {
    const onRequestSignIn = vi.fn();
    renderWorkspace({ client: fakeClient(false), onRequestSignIn });
    await screen.findByText('Plan');
    fireEvent.click(screen.getByRole('button', { name: 'Sync paused' }));
    expect(onRequestSignIn).toHaveBeenCalled();
  });
});

describe('WorkspaceView reloads', () => {
  it('a change of the sync state reads the rows again only when the vault was written since', async () => {
    let mark = '1/1';
    const getTreeNodes = vi.fn(async () => ROWS);
    const changeMark = vi.fn(async () => mark);
    const repository = fakeWorkspaceRepository({
      getTreeNodes,
      changeMark,
      currentUserId: async () => 'me',
      listOutbox: async () => [],
      hasUnresolvedOutbox: async () => false,
    });
    const { rerender } = renderWorkspace({ repository, sync: 'offline', reloadIntervalMs: 3_600_000 });
    await screen.findByText('Plan');
    for (const sync of ['idle', 'syncing', 'ok']) rerender({ sync });
    await waitFor(() => expect(changeMark).toHaveBeenCalledTimes(4));
    mark = '2/1';
    rerender({ sync: 'syncing' });
    await waitFor(() => expect(getTreeNodes.mock.calls.length).toBeGreaterThanOrEqual(2));
    expect(getTreeNodes).toHaveBeenCalledTimes(2);
  });
});

describe('WorkspaceView list offset', () => {
  it('a new list is left at its top without a write (a forced layout), and a view gets its own offset back', async () => {
    // The engine lays the page out for each write of an offset; the test keeps offsets per element instead.
    const offsets = new WeakMap<Element, number>();
    const writes: number[] = [];
    vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
      return offsets.get(this) ?? 0;
    });
    vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
      offsets.set(this, value);
      if (this.classList.contains('tree-list')) writes.push(value);
    });
    try {
      renderWorkspace();
      await screen.findByText('Plan');
      expect(writes).toEqual([]);

      const list = document.querySelector<HTMLElement>('.tree-list')!;
      offsets.set(list, 120);
      fireEvent.scroll(list);
      fireEvent.click(screen.getByRole('radio', { name: /browse/i }));
      await waitFor(() => expect(writes).toEqual([0]));
      fireEvent.click(screen.getByRole('radio', { name: /outline/i }));
      await waitFor(() => expect(writes).toEqual([0, 120]));
      expect(list.scrollTop).toBe(120);
    } finally {
      vi.restoreAllMocks();
    }
  });
});

describe('WorkspaceView sync button', () => {
  it('"Sign in to sync" asks for sign-in even when a session was restored since the workspace read it', async () => {
    let authenticated = false;
    const client = { ...fakeClient(false), isAuthenticated: () => authenticated } as unknown as QuillmarkClient;
    const onRequestSignIn = vi.fn();
    const onRetrySync = vi.fn();
    renderWorkspace({ client, onRequestSignIn, onRetrySync });
    await screen.findByText('Plan');
    authenticated = true;
    fireEvent.click(screen.getByRole('button', { name: 'Sign in to sync' }));
    expect(onRequestSignIn).toHaveBeenCalledTimes(1);
    expect(onRetrySync).not.toHaveBeenCalled();
  });
});

describe('WorkspaceView sharing', () => {
  it('a shared root shows the number of its shares and live links', async () => {
    renderWorkspace({ client: fakeClient(true) });
    await waitFor(() =>
      expect(document.querySelector('[data-node-id="folder"]')?.textContent).toContain('Shared · 2 shares'),
    );
  });
  it('the Shared button counts offered shares and its dialog accepts one, a refused decline keeps the row', async () => {
    const shares = fakeShares();
    const { repository } = renderWorkspace({ client: fakeClient(true, shares) });
    fireEvent.click(await screen.findByRole('button', { name: 'Shared (2)' }));
    const dialog = await screen.findByRole('dialog', { name: /Pending shares/ });
    await within(dialog).findByText('Recipes');
    expect(within(dialog).getByText('[Decryption failed]')).toBeTruthy();
    const reads = repository.getTreeNodes.mock.calls.length;
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Accept' })[0]!);
    await waitFor(() => expect(within(dialog).queryByText('Recipes')).toBeNull());
    await screen.findByRole('button', { name: 'Shared (1)' });
    expect(repository.getTreeNodes.mock.calls.length).toBeGreaterThan(reads);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Decline' }));
    await within(dialog).findByText('Share already gone');
    expect(within(dialog).getByText('[Decryption failed]')).toBeTruthy();
  });

  it('signed out, the Shared button is off and says to sign in', async () => {
    renderWorkspace({ client: fakeClient(false) });
    await screen.findByText('Plan');
    const button = screen.getByRole('button', { name: 'Shared' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Sign in to see shares');
  });
});

describe('opening a note and the recent list', () => {
  // The service's record of the opening is sent aside once the openings pause: the note shows without waiting for
  // it, and a record that hangs or fails changes nothing the user sees.
  it.each<[string, () => Promise<void>]>([
    ['never answers', () => new Promise<void>(() => undefined)],
    ['fails', async () => Promise.reject(new Error('service down'))],
  ])('shows the note while the record %s', async (_, answer) => {
    const trackNodeAccess = vi.fn(answer);
    const client = { ...fakeClient(true), recent: { getRecentNodes: async () => [], trackNodeAccess } };
    const getNode = vi.fn(async (nodeId: string) => ({
      nodeId,
      label: 'Plan',
      metadata: { type: 'plain_text' },
      content: { text: 'The plan in full' },
    }));
    const view = renderWorkspace({ client: client as unknown as QuillmarkClient });
    view.props.repository.getNode = getNode;
    fireEvent.click(await screen.findByText('Plan'));
    // The first opening loads the editor's module, which can take over the default second on a busy machine.
    await screen.findByDisplayValue('The plan in full', undefined, { timeout: 5000 });
    await vi.waitFor(() => expect(trackNodeAccess).toHaveBeenCalledWith('plan'), {
      timeout: OPENING_RECORD_PAUSE_MS + 2000,
    });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.getByDisplayValue('The plan in full')).toBeTruthy();
    expect(document.querySelector('.note-host-failure')).toBeNull();
  });
});

describe('WorkspaceView and the shell', () => {
  it('the auto-lock saves the open note through the workspace, and quitting waits for that save', async () => {
    let autoLock: (() => void) | null = null;
    let quitSaver: (() => Promise<void>) | null = null;
    const commitDraft = vi.fn(async () => {});
    const host = {
      tryLeave: async () => true,
      commitDraft,
      isDirtyForMenu: () => false,
      getPrintModel: () => null,
      canPrintForMenu: () => false,
      saveFromMenu: vi.fn(),
    };
    const shell = {
      subscribeMenuActions: async () => () => undefined,
      setMenuEnabled: vi.fn(async () => {}),
      startAutoLock: (lock: () => void) => {
        autoLock = lock;
        return { dispose: vi.fn() };
      },
      registerQuitSaver: (save: () => Promise<void>) => {
        quitSaver = save;
        return () => undefined;
      },
    };
    const { props } = renderWorkspace({ shell, host: () => host });
    await screen.findByText('Plan');
    await quitSaver!();
    expect(commitDraft).toHaveBeenCalledTimes(1);
    commitDraft.mockRejectedValueOnce(new Error('disk full'));
    autoLock!();
    await waitFor(() => expect(props.onLock).toHaveBeenCalled());
    expect(commitDraft).toHaveBeenCalledTimes(2);
    expect(shell.setMenuEnabled).toHaveBeenCalledWith('save', false);
    expect(shell.setMenuEnabled).toHaveBeenCalledWith('print', false);
  });

  it('tells the menu bar only what changed: another note opened sends nothing, leaving turns every item off', async () => {
    const shell = { subscribeMenuActions: async () => () => undefined, setMenuEnabled: vi.fn(async () => {}) };
    const host = {
      tryLeave: async () => true,
      commitDraft: async () => {},
      isDirtyForMenu: () => false,
      getPrintModel: () => null,
      canPrintForMenu: () => false,
      saveFromMenu: vi.fn(),
    };
    renderWorkspace({ shell, host: () => host });
    const rowOf = (name: string) => screen.getByText(name).closest('.tree-row')!;
    fireEvent.click(await screen.findByText('Plan'));
    await waitFor(() => expect(shell.setMenuEnabled).toHaveBeenLastCalledWith('reveal_note', true));
    await waitFor(() => expect(rowOf('Plan').classList.contains('is-selected')).toBe(true));
    shell.setMenuEnabled.mockClear();

    fireEvent.click(rowOf('ANNUAL <b>review</b>'));
    await waitFor(() => expect(rowOf('ANNUAL <b>review</b>').classList.contains('is-selected')).toBe(true));
    expect(shell.setMenuEnabled).not.toHaveBeenCalled();

    cleanup();
    await waitFor(() => {
      for (const id of ['view_outline', 'view_browse', 'go_back', 'collapse_all', 'reveal_note', 'save', 'print'])
        expect(shell.setMenuEnabled).toHaveBeenCalledWith(id, false);
    });
    expect(shell.setMenuEnabled).not.toHaveBeenCalledWith(expect.any(String), true);
  });
});
