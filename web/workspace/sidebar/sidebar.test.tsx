import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import { buildTree, type TreeNodeRow } from '../tree/tree';
import { loadSectionsOpen, QuickAccess, QUICK_ACCESS_OPEN_KEY } from './QuickAccess';
import { boundSidebarWidth, loadSidebarWidth, SIDEBAR_WIDTH_KEY } from './sidebar-width';
import { syncStatusText } from './sync-status';
import { MemoryVaultStore } from '../../offline';
import {
  createOpeningRecorder,
  type FavoritesCopy,
  mergeRecentIds,
  OPENING_RECORD_PAUSE_MS,
  type QuickAccessClient,
  useQuickAccess,
} from './use-quick-access';
import { WorkspaceSplit } from './WorkspaceSplit';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    removeItem: (key: string) => void values.delete(key),
    clear: () => values.clear(),
    key: () => null,
    get length() {
      return values.size;
    },
  };
}

describe('syncStatusText', () => {
  const t = Translator.t.bind(Translator) as (key: string, values?: object) => string;
  it.each([
    [true, 'ok', 2, 0, '2 changes waiting to sync', null],
    [true, 'ok', 2, 1, '1 conflict to resolve', null],
    [false, 'error', 5, 3, '3 conflicts to resolve', null],
    [true, 'error', 3, 0, 'Offline · 3 waiting', 'retry'],
    [true, 'offline', 0, 0, 'Offline', 'retry'],
    [true, 'syncing', 4, 0, 'Syncing…', null],
    [true, 'ok', 0, 0, 'Synced', null],
    [true, 'idle', 0, 0, 'Waiting to sync', null],
    [true, 'idle', 2, 0, '2 changes waiting to sync', null],
    [true, 'idle', 0, 1, '1 conflict to resolve', null],
    [false, 'idle', 0, 0, 'Sync paused', 'signin'],
    [false, 'ok', 0, 0, 'Sync paused', 'signin'],
    [false, 'syncing', 2, 0, 'Sync paused · 2 waiting', 'signin'],
  ] as const)('signed in %s, %s, %i pending, %i conflicts: %s', (signedIn, state, pending, conflicts, text, action) => {
    expect(syncStatusText(t, signedIn, state, pending, conflicts)).toEqual({ text, action });
  });
});

describe('sidebar width', () => {
  it.each([
    [300, 600, 252],
    [100, 600, 220],
    [300, 500, 220],
    [488, 2000, 480],
    [300.4, 2000, 300],
  ])('wanted %d in a %d px workspace gives %d', (wanted, workspace, width) => {
    expect(boundSidebarWidth(wanted, workspace)).toBe(width);
  });

  it.each([
    [undefined, 280],
    ['', 280],
    ['300', 300],
    ['wide', 280],
    ['Infinity', 280],
  ])('stored %j loads %d, unbounded', (stored, width) => {
    const storage = memoryStorage(stored === undefined ? {} : { [SIDEBAR_WIDTH_KEY]: stored });
    expect(loadSidebarWidth(storage)).toBe(width);
  });

  it('keys move by 16 within the bounds; a drag follows the pointer and stores once, at the release', () => {
    const storage = memoryStorage({ [SIDEBAR_WIDTH_KEY]: '472' });
    const setItem = vi.spyOn(storage, 'setItem');
    render(<WorkspaceSplit sidebar={<p>side</p>} main={<p>main</p>} storage={storage} />);
    const workspace = document.querySelector<HTMLElement>('.workspace')!;
    workspace.getBoundingClientRect = () => ({ width: 2000 }) as DOMRect;
    const handle = screen.getByRole('separator', { name: 'Resize sidebar' });
    expect(workspace.style.getPropertyValue('--sidebar-width')).toBe('472px');
    fireEvent.keyDown(handle, { key: 'ArrowRight' });
    fireEvent.keyDown(handle, { key: 'ArrowRight' });
    expect(handle.getAttribute('aria-valuenow')).toBe('480');
    expect(storage.getItem(SIDEBAR_WIDTH_KEY)).toBe('480');
    setItem.mockClear();

    fireEvent.mouseDown(handle, { button: 0, clientX: 500 });
    expect(document.body.classList.contains('is-resizing')).toBe(true);
    fireEvent.mouseMove(window, { clientX: 400 });
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(handle.getAttribute('aria-valuenow')).toBe('220');
    fireEvent.mouseMove(window, { clientX: 450 });
    expect(setItem).not.toHaveBeenCalled();
    fireEvent.mouseUp(window);
    expect(document.body.classList.contains('is-resizing')).toBe(false);
    expect(setItem.mock.calls).toEqual([[SIDEBAR_WIDTH_KEY, '430']]);
  });
});

function fakeClient(overrides: Partial<Record<string, unknown>> = {}) {
  return {
    favorites: {
      getFavorites: vi.fn(async () => [{ id: 'f1' }]),
      addFavorite: vi.fn(async () => {}),
      removeFavorite: vi.fn(async () => {}),
      ...(overrides.favorites as object),
    },
    recent: {
      getRecentNodes: vi.fn(async () => [{ id: 'A' }, { id: 'B' }]),
      trackNodeAccess: vi.fn(async () => {}),
      ...(overrides.recent as object),
    },
  } satisfies QuickAccessClient;
}

describe('useQuickAccess', () => {
  it('merges held recent ids in front of the service list', () => {
    expect(mergeRecentIds(['C', 'A'], ['A', 'B'])).toEqual(['C', 'A', 'B']);
  });

  it('opening while signed out puts the note first without calling the service', () => {
    const client = fakeClient();
    const { result } = renderHook(() => useQuickAccess(client, false));
    act(() => result.current.trackOpen('n1'));
    act(() => result.current.trackOpen('n2'));
    expect(result.current.recentIds).toEqual(['n2', 'n1']);
    expect(client.recent.trackNodeAccess).not.toHaveBeenCalled();
    expect(client.recent.getRecentNodes).not.toHaveBeenCalled();
  });

  it('a favourite the service refuses is rolled back and the refusal passed on', async () => {
    const refusal = new Error('refused');
    const client = fakeClient({ favorites: { addFavorite: vi.fn(async () => Promise.reject(refusal)) } });
    const { result } = renderHook(() => useQuickAccess(client, true));
    await waitFor(() => expect(result.current.favoriteIds).toEqual(['f1']));
    expect(result.current.recentIds).toEqual(['A', 'B']);
    let pending!: Promise<void>;
    act(() => {
      pending = result.current.toggleFavorite('x');
    });
    expect(result.current.favoriteIds).toEqual(['x', 'f1']);
    await act(async () => {
      await expect(pending).rejects.toBe(refusal);
    });
    expect(result.current.favoriteIds).toEqual(['f1']);
  });

  describe('the offline copy of the favourites', () => {
    // The vault's favourites, as the offline notes keep them.
    async function vaultCopy(ids: readonly string[]) {
      const store = MemoryVaultStore({});
      await store.replaceFavorites(
        ids.map((nodeId, index) => ({ nodeId, favoritedAt: `2026-01-0${9 - index}T00:00:00.000Z` })),
      );
      const copy: FavoritesCopy = {
        listFavoriteIds: () => store.listFavoriteIds(),
        keepFavorites: (favorites) => store.replaceFavorites(favorites),
      };
      return { store, copy };
    }

    it.each([
      ['signed out (an offline start)', false, undefined],
      ['signed in with the service out of reach', true, vi.fn(async () => Promise.reject(new Error('offline')))],
    ] as const)('%s: the list shows the offline copy', async (_name, signedIn, getFavorites) => {
      const { copy } = await vaultCopy(['f2', 'f1']);
      const client = fakeClient(getFavorites === undefined ? {} : { favorites: { getFavorites } });
      const { result } = renderHook(() => useQuickAccess(client, signedIn, copy));
      await waitFor(() => expect(result.current.favoriteIds).toEqual(['f2', 'f1']));
    });

    it("the service's answer wins and becomes the copy; a toggle keeps it in step", async () => {
      const { store, copy } = await vaultCopy(['old']);
      const client = fakeClient({
        favorites: {
          getFavorites: vi.fn(async () => [
            { id: 'n2', favoritedAt: '2026-02-02T00:00:00.000Z' },
            { id: 'n1', favoritedAt: '2026-02-01T00:00:00.000Z' },
          ]),
        },
      });
      const { result } = renderHook(() => useQuickAccess(client, true, copy));
      await waitFor(() => expect(result.current.favoriteIds).toEqual(['n2', 'n1']));
      await waitFor(async () => expect(await store.listFavoriteIds()).toEqual(['n2', 'n1']));
      await act(async () => {
        await result.current.toggleFavorite('n3');
      });
      await waitFor(async () => expect(await store.listFavoriteIds()).toEqual(['n3', 'n2', 'n1']));
      await act(async () => {
        await result.current.toggleFavorite('n2');
      });
      await waitFor(async () => expect(await store.listFavoriteIds()).toEqual(['n3', 'n1']));
      // The next workspace, offline, starts from that copy.
      const offline = renderHook(() => useQuickAccess(client, false, copy));
      await waitFor(() => expect(offline.result.current.favoriteIds).toEqual(['n3', 'n1']));
    });
  });

  it("tells the service of an opening only once the user has paused, so it never runs beside the next note's opening", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const client = fakeClient();
      const { result, unmount } = renderHook(() => useQuickAccess(client, true));
      act(() => result.current.trackOpen('n1'));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(OPENING_RECORD_PAUSE_MS - 1);
      });
      act(() => result.current.trackOpen('n2'));
      expect(result.current.recentIds[0]).toBe('n2');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(OPENING_RECORD_PAUSE_MS - 1);
      });
      expect(client.recent.trackNodeAccess).not.toHaveBeenCalled();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(client.recent.trackNodeAccess.mock.calls).toEqual([['n1'], ['n2']]);
      // An opening still waiting when the workspace goes is sent, not dropped.
      act(() => result.current.trackOpen('n3'));
      unmount();
      await vi.waitFor(() => expect(client.recent.trackNodeAccess.mock.calls).toEqual([['n1'], ['n2'], ['n3']]));
    } finally {
      vi.useRealTimers();
    }
  });

  describe('the record of openings', () => {
    type Step =
      readonly ['open', string] | readonly ['wait', number] | readonly ['flush'] | readonly ['sent', string[]];
    const pause = OPENING_RECORD_PAUSE_MS;
    it.each<[string, readonly Step[], readonly string[]]>([
      [
        'openings in quick succession: after the pause, in the order last opened, each once',
        [
          ['open', 'a'],
          ['wait', pause / 2],
          ['open', 'b'],
          ['wait', pause / 2],
          ['open', 'a'],
          ['wait', pause - 1],
          ['sent', []],
          ['wait', 1],
        ],
        ['b', 'a'],
      ],
      [
        'a pause between openings tells each',
        [
          ['open', 'a'],
          ['wait', pause],
          ['sent', ['a']],
          ['open', 'b'],
          ['wait', pause],
        ],
        ['a', 'b'],
      ],
      [
        'a flush sends what waits at once',
        [['open', 'a'], ['open', 'b'], ['flush'], ['sent', ['a', 'b']], ['wait', pause]],
        ['a', 'b'],
      ],
      [
        'a refused record does not hold back the next',
        [
          ['open', 'refused'],
          ['open', 'b'],
          ['wait', pause],
        ],
        ['refused', 'b'],
      ],
    ])('%s', async (_name, steps, sent) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        const told: string[] = [];
        // Each send answers a little later, as the service does; the next must not start before it has.
        let inFlight = 0;
        const recorder = createOpeningRecorder(async (id) => {
          expect(inFlight).toBe(0);
          inFlight += 1;
          told.push(id);
          await Promise.resolve();
          inFlight -= 1;
          if (id === 'refused') throw new Error('refused');
        });
        for (const step of steps) {
          if (step[0] === 'open') recorder.record(step[1]);
          else if (step[0] === 'wait') await vi.advanceTimersByTimeAsync(step[1]);
          else if (step[0] === 'flush') {
            recorder.flush();
            await vi.advanceTimersByTimeAsync(0);
          } else expect(told).toEqual(step[1]);
        }
        expect(told).toEqual(sent);
      } finally {
        vi.useRealTimers();
      }
    });
  });

  it('a failed list keeps what was held', async () => {
    const client = fakeClient({ recent: { getRecentNodes: vi.fn(async () => Promise.reject(new Error('down'))) } });
    const { result } = renderHook(() => useQuickAccess(client, true));
    act(() => result.current.trackOpen('n1'));
    await waitFor(() => expect(result.current.favoriteIds).toEqual(['f1']));
    expect(result.current.recentIds).toEqual(['n1']);
  });
});

describe('QuickAccess', () => {
  const row = (id: string, type = 'rich_text', position = 0): TreeNodeRow => ({
    nodeId: id,
    parentNodeId: null,
    ownerUserId: 'me',
    label: id === 'empty' ? '' : `Name ${id}`,
    metadata: { type },
    position,
    createdAt: '',
    updatedAt: '',
  });
  const notes = Array.from({ length: 10 }, (_, i) => row(`n${i}`, 'rich_text', i));
  const forest = buildTree([...notes, row('folder', 'folder', 20), row('empty', 'plain_text', 21)], 'me');

  it.each([
    [undefined, { favorites: true, recent: false }],
    ['{"favorites":false}', { favorites: false, recent: false }],
    ['{"recent":true}', { favorites: true, recent: true }],
    ['not json', { favorites: true, recent: false }],
    ['[1]', { favorites: true, recent: false }],
  ])('stored section state %j', (stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [QUICK_ACCESS_OPEN_KEY]: stored });
    expect(loadSectionsOpen(storage)).toEqual(expected);
  });

  it('lists favourites found in the tree, folders included, and at most 8 recent notes', () => {
    const storage = memoryStorage({ [QUICK_ACCESS_OPEN_KEY]: '{"recent":true}' });
    const onOpen = vi.fn();
    render(
      <QuickAccess
        forest={forest}
        favoriteIds={['missing', 'folder', 'empty']}
        recentIds={['folder', ...notes.map((n) => n.nodeId)]}
        selectedId="n1"
        onOpen={onOpen}
        onContextMenu={vi.fn()}
        storage={storage}
      />,
    );
    const favorites = screen.getByRole('list', { name: 'Favorites' });
    expect([...favorites.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Name folder', 'Untitled']);
    const recent = screen.getByRole('list', { name: 'Recent' }).querySelectorAll('button');
    expect(recent).toHaveLength(8);
    expect(recent[1]!.getAttribute('aria-current')).toBe('true');
    fireEvent.click(recent[0]!);
    expect(onOpen.mock.calls[0]![0].id).toBe('n0');
    fireEvent.click(screen.getByRole('button', { name: /Recent/ }));
    expect(screen.queryByRole('list', { name: 'Recent' })).toBeNull();
    expect(JSON.parse(storage.getItem(QUICK_ACCESS_OPEN_KEY)!)).toEqual({ favorites: true, recent: false });
  });

  it('renders nothing when both lists are empty', () => {
    const { container } = render(
      <QuickAccess
        forest={forest}
        favoriteIds={['missing']}
        recentIds={['folder']}
        selectedId={null}
        onOpen={vi.fn()}
        onContextMenu={vi.fn()}
        storage={memoryStorage()}
      />,
    );
    expect(container.innerHTML).toBe('');
  });
});
