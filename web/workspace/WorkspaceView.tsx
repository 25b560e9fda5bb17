import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { QuillmarkClient } from '../client';
import {
  AttachmentsPanel,
  ExtraProtectionDialog,
  type GalleryRepository,
  GalleryView,
  type HostRepository,
  NoteEditorHost,
  type NoteEditorHostHandle,
  passUnlockGate,
  type ProtectionRepository,
  TodoSlot,
  UnlockMemory,
  UnlockNodeDialog,
} from '../content';
import {
  BrowseViewIcon,
  FolderPlusIcon,
  LogoMark,
  ModalDialog,
  MoonIcon,
  NewFolderDialog,
  NewNoteDialog,
  OutlineViewIcon,
  PeopleIcon,
  PlusIcon,
  ProgressIndicator,
  SearchIcon,
  SignOutIcon,
  SunIcon,
  SyncIcon,
  WarningIcon,
} from '../ui';
import { intlLocale, shortcutLabel, useTranslator } from '../i18n';
import { copyToClipboard } from '../shell';
import { useStore } from '../state';
import { createNodeRuns, type NodeRunsRepository } from './node-runs';
import { NodeMenus } from './NodeMenus';
import { PendingSharesDialog } from './sharing/PendingSharesDialog';
import { type CaptureStatusPort, CaptureStatusView, useCaptureStatus } from './sidebar/capture-status';
import { QuickAccess } from './sidebar/QuickAccess';
import { syncStatusText } from './sidebar/sync-status';
import { type FavoritesCopy, useQuickAccess } from './sidebar/use-quick-access';
import { WorkspaceSplit } from './sidebar/WorkspaceSplit';
import { blockedIds } from './tree/drop';
import { BrowseHeader } from './tree/TreeRow';
import { TreeRows } from './tree/TreeRows';
import {
  canEditItem,
  conflictAncestorIds,
  countTreeItems,
  findTreeItem,
  flatRows,
  outlineRows,
  searchTree,
  type TreeItem,
  treePath,
} from './tree/tree';
import {
  createWorkspaceController,
  type EditorHostHandle,
  type SharingPort,
  startSavePrintPoll,
  type WorkspaceRepository,
} from './workspace-controller';
import {
  conflictIdsOf,
  currentBrowseFolder,
  forestOf,
  pendingCountOf,
  viewKey,
  type WorkspaceState,
} from './workspace-state';
import './workspace-view.css';

type ThemeChoice = 'auto' | 'light' | 'dark';

/** The menu bar and note links, given by the shell; absent in tests that do not need them. */
export interface WorkspaceShellPorts {
  subscribeMenuActions(handler: (id: string) => void): Promise<() => void>;
  setMenuEnabled(id: string, enabled: boolean): Promise<void>;
  onNoteLink?(handler: (nodeId: string) => void): () => void;
  openExternalUrl?(url: string): Promise<void>;
  /** Locks after the window has been in the background for the chosen time. */
  startAutoLock?(lock: () => void): { dispose(): void };
  /** The open note's save that quitting waits for. */
  registerQuitSaver?(save: () => Promise<void>): () => void;
  /** Saves a copy of a file where the user picks; false when cancelled. Absent where there is no save dialog. */
  saveFile?(name: string, data: Blob): Promise<boolean>;
  /** Prints an editor's print model; absent where printing is not available. */
  printNote?(model: unknown): Promise<void>;
  /** The capture importer: its status line, retry and reveals; the workspace's notices go there too. */
  readonly captures?: CaptureStatusPort;
}

/** Everything the workspace and the panes it hosts use of the offline notes. */
export type WorkspaceViewRepository = WorkspaceRepository &
  NodeRunsRepository &
  HostRepository &
  GalleryRepository &
  ProtectionRepository &
  FavoritesCopy;

export interface WorkspaceViewProps {
  readonly client: QuillmarkClient | null;
  readonly repository: WorkspaceViewRepository;
  readonly sync: string | undefined;
  readonly syncMessage: string | null | undefined;
  readonly onRetrySync: () => void;
  readonly onRequestSignIn: () => void;
  readonly onLock: () => Promise<void>;
  readonly onSignOut: (options: { discardPending: boolean }) => Promise<void>;
  readonly theme: ThemeChoice;
  readonly setTheme: (theme: ThemeChoice) => void;
  readonly shell?: WorkspaceShellPorts;
  /** The note editor host's handle, once a host is mounted in the content pane. */
  readonly host?: () => EditorHostHandle | null;
  readonly storage?: Storage | null;
  readonly reloadIntervalMs?: number;
}

export const RELOAD_INTERVAL_MS = 3000;
const MENU_ITEMS = ['lock', 'signout', 'new_note', 'new_folder'] as const;
const VIEW_MENU_ITEMS = ['view_outline', 'view_browse', 'go_back', 'collapse_all', 'reveal_note'] as const;

function parentOfDialog(dialog: WorkspaceState['dialog']): string | null {
  return dialog !== null && 'parentId' in dialog ? dialog.parentId : null;
}

function sharingPortOf(client: QuillmarkClient): SharingPort {
  return {
    listAllShares: () => client.shares.listAllShares(),
    listPublicShares: () => client.publicShares.listPublicShares(),
    getPendingShares: () => client.shares.getPendingShares(),
  };
}

function sameMembers(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

/** The set held from an earlier render while the members stay the same, so memoised rows see no change. */
function useSameSet(next: ReadonlySet<string>): ReadonlySet<string> {
  const held = useRef(next);
  if (held.current !== next && !sameMembers(held.current, next)) held.current = next;
  return held.current;
}

function prefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

// A counter raised whenever the value changes: the editor host hears that the local nodes may have changed.
function useRevision(value: unknown): number {
  const seen = useRef({ value, revision: 0 });
  if (!Object.is(seen.current.value, value)) seen.current = { value, revision: seen.current.revision + 1 };
  return seen.current.revision;
}

function isEditableTarget(target: EventTarget | null, search: HTMLElement | null): boolean {
  if (!(target instanceof HTMLElement) || target === search) return false;
  return target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'INPUT';
}

export function WorkspaceView(props: WorkspaceViewProps) {
  const { t } = useTranslator();
  const quick = useQuickAccess(props.client, props.client?.isAuthenticated() ?? false, props.repository);
  const quickRef = useRef(quick);
  quickRef.current = quick;
  const propsRef = useRef(props);
  propsRef.current = props;
  const editorHost = useRef<NoteEditorHostHandle>(null);
  // What was unlocked lives as long as this workspace: a lock or sign-out unmounts it, and everything is asked again.
  const unlockMemory = useMemo(() => new UnlockMemory(), []);
  useEffect(() => () => unlockMemory.clear(), [unlockMemory]);
  const [unlockTarget, setUnlockTarget] = useState<TreeItem | null>(null);

  const controller = useMemo(
    () =>
      createWorkspaceController({
        repository: props.repository,
        sharing: () => {
          const client = propsRef.current.client;
          return client === null ? null : sharingPortOf(client);
        },
        isSignedIn: () => propsRef.current.client?.isAuthenticated() ?? false,
        host: () => propsRef.current.host?.() ?? editorHost.current,
        onLock: () => propsRef.current.onLock(),
        onSignOut: (options) => propsRef.current.onSignOut(options),
        setMenuEnabled: (id, enabled) => propsRef.current.shell?.setMenuEnabled(id, enabled) ?? Promise.resolve(),
        translate: (key, values) => t(key, values),
        storage: props.storage,
        trackOpen: (id) => quickRef.current.trackOpen(id),
        requestSync: () => propsRef.current.onRetrySync(),
        printNote: props.shell?.printNote === undefined ? undefined : (model) => props.shell!.printNote!(model),
        unlockGate: async (item) => {
          const crypto = propsRef.current.client?.crypto;
          const outcome =
            crypto === undefined ? 'ask' : await passUnlockGate(item, unlockMemory, props.repository, crypto);
          if (outcome === 'open') return true;
          setUnlockTarget(item);
          return false;
        },
      }),
    [props.repository],
  );
  const state = useStore(controller.store);
  const runs = useMemo(
    () =>
      createNodeRuns({
        store: controller.store,
        repository: props.repository,
        translate: (key, values) => t(key, values),
        locale: intlLocale,
        leaveShare: (shareId) =>
          propsRef.current.client?.shares.leaveShare(shareId) ?? Promise.reject(new Error(t('share.info.leaveFailed'))),
        afterLeave: () => void controller.loadPendingShares(),
      }),
    [controller],
  );
  const openMenu = (menu: NonNullable<typeof state.menu>) => controller.store.apply({ type: 'menu', menu });
  const searchField = useRef<HTMLInputElement>(null);
  const vaultRevision = useRevision(state.signature);

  const list = useRef<HTMLDivElement>(null);

  // Reloads: at mount, at every change of the sync state, and on a timer while the page is visible (the timer's
  // only when the vault was written since).
  useEffect(() => void controller.reload(), [controller, props.sync]);
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') void controller.reloadIfChanged();
    }, props.reloadIntervalMs ?? RELOAD_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [controller]);

  // The auto-lock goes through the workspace's lock, so the open note is saved first; quitting waits for that save.
  useEffect(() => {
    const autoLock = props.shell?.startAutoLock?.(() => void controller.lock(false));
    const withdraw = props.shell?.registerQuitSaver?.(async () => {
      await (propsRef.current.host?.() ?? editorHost.current)?.commitDraft();
    });
    return () => {
      autoLock?.dispose();
      withdraw?.();
    };
  }, [controller, props.shell]);

  // "save" and "print" follow the open note's editor; the poll starts over when another item opens.
  const openId = state.openItem?.id ?? null;
  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    return startSavePrintPoll(
      () => propsRef.current.host?.() ?? editorHost.current,
      (id, enabled) => shell.setMenuEnabled(id, enabled),
      shell.printNote !== undefined,
    );
  }, [props.shell, openId]);

  // Share decorations and the pending count follow the sign-in.
  useEffect(() => {
    if (!state.signedIn) return;
    void controller.loadShareCounts();
    void controller.loadPendingShares();
  }, [controller, state.signedIn]);

  // Ctrl+F anywhere but in another text field.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.key.toLowerCase() !== 'f') return;
      if (isEditableTarget(event.target, searchField.current)) return;
      event.preventDefault();
      searchField.current?.focus();
      searchField.current?.select();
    };
    // The window is held so that a clean-up running after the page (or a test's document) went away has it.
    const target = window;
    target.addEventListener('keydown', onKey);
    return () => target.removeEventListener('keydown', onKey);
  }, []);

  // The menu bar: actions, the items this screen enables, and note links.
  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    let mounted = true;
    let stop: (() => void) | null = null;
    shell
      .subscribeMenuActions((id) => controller.menuAction(id))
      .then((unsubscribe) => (mounted ? (stop = unsubscribe) : unsubscribe()))
      .catch((error: unknown) => console.error('Could not listen for menu actions:', error));
    for (const id of MENU_ITEMS) void shell.setMenuEnabled(id, true).catch(() => undefined);
    const stopLinks = shell.onNoteLink?.((id) => void controller.openDeepLink(id));
    return () => {
      mounted = false;
      stop?.();
      stopLinks?.();
      for (const id of [...MENU_ITEMS, 'save', 'print']) void shell.setMenuEnabled(id, false).catch(() => undefined);
    };
  }, [controller, props.shell]);

  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    const enabled: Record<(typeof VIEW_MENU_ITEMS)[number], boolean> = {
      view_outline: state.view !== 'outline',
      view_browse: state.view !== 'browse',
      go_back: state.view === 'browse' && state.history.length > 0,
      collapse_all: state.view === 'outline' && state.expandedIds.size > 0 && state.query.trim() === '',
      reveal_note: state.openItem !== null,
    };
    for (const id of VIEW_MENU_ITEMS) void shell.setMenuEnabled(id, enabled[id]).catch(() => undefined);
    return () => {
      for (const id of VIEW_MENU_ITEMS) void shell.setMenuEnabled(id, false).catch(() => undefined);
    };
  }, [props.shell, state.view, state.expandedIds.size, state.openItem, state.query, state.history.length]);

  // The capture status line clears itself; with an importer, the workspace's notices share its line.
  const captures = props.shell?.captures;
  const captureStatus = useCaptureStatus(captures, (nodeId) => void controller.revealNode(nodeId));
  useEffect(() => {
    if (state.statusLine === null) return;
    if (captures !== undefined) {
      captures.notify(state.statusLine);
      controller.store.apply({ type: 'status-line', message: null });
      return;
    }
    const timer = setTimeout(() => controller.store.apply({ type: 'status-line', message: null }), 5000);
    return () => clearTimeout(timer);
  }, [state.statusLine, captures]);

  const forest = forestOf(state);
  const searching = state.query.trim() !== '';
  const results = useMemo(
    () =>
      searching ? searchTree(forest, state.query, { allNotes: t('tree.allNotes'), untitled: t('tree.untitled') }) : [],
    [forest, state.query],
  );
  const browseFolder = currentBrowseFolder(state);
  const visible: readonly TreeItem[] = searching
    ? results.map((r) => r.item)
    : state.view === 'browse'
      ? (browseFolder?.children ?? forest)
      : forest;
  const conflictIds = useSameSet(useMemo(() => conflictIdsOf(state.outbox), [state.outbox]));
  const containsConflictIds = useSameSet(
    useMemo(() => conflictAncestorIds(forest, conflictIds), [forest, conflictIds]),
  );
  const blocked = useMemo(() => blockedIds(forest, state.draggingId), [forest, state.draggingId]);
  const blockedRef = useRef(blocked);
  blockedRef.current = blocked;
  const outline = state.view === 'outline' && !searching;
  const shownRows = useMemo(
    () =>
      searching
        ? results.map((result, index) => ({
            item: result.item,
            depth: 0,
            index,
            siblings: results.length,
            subtitle: result.path,
          }))
        : outline
          ? outlineRows(forest, state.expandedIds)
          : flatRows(browseFolder?.children ?? forest),
    [searching, results, outline, forest, state.expandedIds, browseFolder],
  );
  const pending = pendingCountOf(state.outbox);
  const signedIn = state.signedIn;
  const canCreate = state.view !== 'browse' || canEditItem(browseFolder);
  const key = viewKey(state);

  // Each view key keeps its list's scroll offset and its last focused row while the workspace is mounted.
  const memory = useRef(new Map<string, { scroll: number; focusedId: string | null }>());
  const remember = (): { scroll: number; focusedId: string | null } => {
    let entry = memory.current.get(key);
    if (entry === undefined) memory.current.set(key, (entry = { scroll: 0, focusedId: null }));
    return entry;
  };
  useLayoutEffect(() => {
    if (list.current !== null) list.current.scrollTop = memory.current.get(key)?.scroll ?? 0;
  }, [key]);

  // Focus after a browse navigation and pending reveals land on the rows of the new list before it is painted.
  useLayoutEffect(() => {
    const rows = () => [...(list.current?.querySelectorAll<HTMLElement>('.tree-row') ?? [])];
    if (state.pendingReveal !== null) {
      const row = rows().find((r) => r.dataset.nodeId === state.pendingReveal);
      if (row !== undefined) {
        row.scrollIntoView?.({ block: 'nearest' });
        row.focus({ preventScroll: true });
        controller.store.apply({ type: 'reveal', id: null });
      }
    }
    if (state.focusAfterNavigation) {
      const focusedId = memory.current.get(key)?.focusedId ?? null;
      const all = rows();
      (all.find((r) => r.dataset.nodeId === focusedId) ?? all[0])?.focus({ preventScroll: true });
      controller.store.apply({ type: 'focus-done' });
    }
  }, [key, state.pendingReveal, state.focusAfterNavigation]);

  const onListKeyDown = (event: KeyboardEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLElement) || !target.classList.contains('tree-row')) return;
    const rows = [...(list.current?.querySelectorAll<HTMLElement>('.tree-row') ?? [])];
    const at = rows.indexOf(target);
    const item = findTreeItem(forest, target.dataset.nodeId ?? '');
    if (event.key === 'ArrowUp' && event.ctrlKey) {
      event.preventDefault();
      if (state.view === 'browse' && !searching) controller.up();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = event.key === 'ArrowDown' ? Math.min(at + 1, rows.length - 1) : Math.max(at - 1, 0);
      rows[next]?.focus();
    } else if (event.key === 'ArrowRight' && item?.kind === 'folder') {
      event.preventDefault();
      if (state.view === 'browse') controller.navigate(item.id);
      else if (!searching && !state.expandedIds.has(item.id)) controller.toggle(item.id, event.altKey);
    } else if (event.key === 'ArrowLeft' && !searching && item !== null) {
      event.preventDefault();
      if (state.view === 'browse') controller.up();
      else if (item.kind === 'folder' && state.expandedIds.has(item.id)) controller.toggle(item.id, event.altKey);
      else if (item.parentId !== null) {
        // In a long list the folder's row may be far out of view and not drawn: revealing draws it and focuses it.
        const parent = rows.find((r) => r.dataset.nodeId === item.parentId);
        if (parent !== undefined) parent.focus();
        else controller.store.apply({ type: 'reveal', id: item.parentId });
      }
    }
  };

  const dark = props.theme === 'dark' || (props.theme === 'auto' && prefersDark());
  const syncing = props.sync === 'syncing';
  const status = syncStatusText(t, signedIn, props.sync, pending, conflictIds.size);
  // The button does what it says: "Sign in to sync" signs in even when a remembered session was restored after the
  // workspace last read it (its first sync may still find the session revoked).
  const syncNow = () => (signedIn && props.client?.isAuthenticated() ? props.onRetrySync() : props.onRequestSignIn());
  const place = state.view === 'browse' ? (browseFolder?.name ?? t('tree.allNotes')) : t('newNode.currentFolder');

  // One set of callbacks for the workspace's life: they read the store when called, so memoised rows whose item did
  // not change skip redrawing when the tree or the view changes around them.
  const rowCallbacks = useMemo(
    () => ({
      onToggle: (id: string, altKey: boolean) => {
        const now = controller.store.getSnapshot();
        const item = findTreeItem(forestOf(now), id);
        if (item === null) return;
        if (now.view === 'browse') controller.navigate(id);
        else if (now.query.trim() !== '') controller.openFolderFromList(item);
        else controller.toggle(id, altKey);
      },
      onSelect: (item: TreeItem) => void controller.open(item),
      onContextMenu: (item: TreeItem, x: number, y: number) =>
        controller.store.apply({ type: 'menu', menu: { kind: 'node', id: item.id, x, y } }),
      onDragStart: (id: string) => controller.dragStart(id),
      onDragEnd: () => controller.dragEnd(),
      onDragOver: controller.dragOver,
      onDrop: () => void controller.dropOnRow(),
      acceptsDrop: (id: string) => controller.store.getSnapshot().draggingId !== null && !blockedRef.current.has(id),
    }),
    [controller],
  );

  let content: ComponentChildren;
  if (state.tree.phase === 'loading') content = <ProgressIndicator label={t('tree.loading.fetching')} />;
  else if (state.tree.phase === 'error')
    content = (
      <div class="tree-state">
        <WarningIcon size={22} />
        <h3>{t('tree.error.title')}</h3>
        <p>{state.tree.message}</p>
        <button type="button" class="btn-secondary" onClick={() => void controller.reload()}>
          {t('tree.error.tryAgain')}
        </button>
      </div>
    );
  else if (forest.length === 0 && signedIn && (props.sync === 'idle' || syncing))
    content = <ProgressIndicator label={t('tree.loading.downloading')} />;
  else if (forest.length === 0 && !signedIn)
    content = (
      <div class="tree-state">
        <LogoMark size={34} />
        <h3>{t('tree.empty.signedOutTitle')}</h3>
        <p>{t('tree.empty.signedOutBody')}</p>
        <button type="button" class="btn-primary" onClick={props.onRequestSignIn}>
          {t('tree.empty.signIn')}
        </button>
      </div>
    );
  else if (forest.length === 0)
    content = (
      <div class="tree-state">
        <LogoMark size={34} />
        <h3>{t('tree.empty.treeTitle')}</h3>
        <p>{t('tree.empty.treeBody')}</p>
      </div>
    );
  else if (searching && results.length === 0)
    content = (
      <div class="tree-state">
        <SearchIcon size={22} />
        <h3>{t('tree.empty.noMatchTitle')}</h3>
        <p>{t('tree.empty.noMatchBody')}</p>
        <button type="button" class="btn-secondary" onClick={() => controller.setQuery('')}>
          {t('tree.empty.clearSearch')}
        </button>
      </div>
    );
  else if (visible.length === 0)
    content = (
      <div class="tree-state">
        <h3>{t('tree.empty.folderTitle')}</h3>
        <button
          type="button"
          class="btn-secondary"
          disabled={!canCreate}
          onClick={() => controller.requestNewNode('new-note')}
        >
          {t('tree.empty.newNote')}
        </button>
      </div>
    );
  else {
    const sliding = state.view === 'browse' && !searching;
    content = (
      <div
        key={key}
        class={`tree-rows${sliding && state.slide !== null ? ` slide-${state.slide}` : ''}`}
        {...(outline ? { role: 'tree', 'aria-label': t('tree.allNotes') } : {})}
      >
        <TreeRows
          rows={shownRows}
          mode={searching ? 'search' : state.view}
          highlight={searching ? state.query : undefined}
          animate={!sliding}
          selectedId={state.openItem?.id ?? null}
          expandedIds={state.expandedIds}
          draggingId={state.draggingId}
          dropTarget={state.dropTarget}
          conflictIds={conflictIds}
          containsConflictIds={containsConflictIds}
          callbacks={rowCallbacks}
          scroller={list}
          keepIds={[state.pendingReveal]}
        />
      </div>
    );
  }

  const sidebar = (
    <div
      class="sidebar"
      onDragOver={(event) => {
        // A row that takes the drop has accepted this event on its way up; anywhere else (a blocked row, the
        // browse header, empty space) the last row passed keeps no zone.
        const target = event.target instanceof Element ? event.target : null;
        if (!event.defaultPrevented || target?.closest('.tree-row') == null) controller.dragOverNoRow();
      }}
    >
      <header class="sidebar-head">
        <span class="wordmark">
          <LogoMark size={18} aria-hidden="true" />
          Quillmark
        </span>
        <div class="sidebar-actions">
          <div class="view-toggle" role="radiogroup" aria-label={t('workspace.viewToggleAria')}>
            {(
              [
                ['outline', 'workspace.viewOutline', 'Ctrl+1', <OutlineViewIcon />],
                ['browse', 'workspace.viewBrowse', 'Ctrl+2', <BrowseViewIcon />],
              ] as const
            ).map(([view, label, shortcut, icon]) => (
              <button
                key={view}
                type="button"
                role="radio"
                class="icon-button"
                aria-checked={state.view === view}
                aria-label={t(label)}
                title={t('workspace.viewAsTitle', { view: t(label), shortcut: shortcutLabel(shortcut, t) })}
                onClick={() => controller.setView(view)}
              >
                {icon}
              </button>
            ))}
          </div>
          <button
            type="button"
            class="icon-button"
            title={t(dark ? 'workspace.appearanceToLight' : 'workspace.appearanceToDark')}
            aria-label={t(dark ? 'workspace.appearanceToLight' : 'workspace.appearanceToDark')}
            onClick={() => props.setTheme(dark ? 'light' : 'dark')}
          >
            {dark ? <SunIcon /> : <MoonIcon />}
          </button>
          <button
            type="button"
            class={`icon-button${syncing ? ' is-spinning' : ''}`}
            disabled={syncing || state.tree.phase === 'loading'}
            title={t(signedIn ? 'sync.syncNow' : 'sync.signInToSync')}
            aria-label={syncing ? t('sync.syncingAria') : t(signedIn ? 'sync.syncNow' : 'sync.signInToSync')}
            onClick={syncNow}
          >
            <SyncIcon />
          </button>
          <button
            type="button"
            class="icon-button"
            title={t('workspace.signOut')}
            aria-label={t('workspace.signOut')}
            onClick={() => void controller.requestSignOut()}
          >
            <SignOutIcon />
          </button>
        </div>
      </header>
      <div class="sidebar-search">
        <SearchIcon size={14} aria-hidden="true" />
        <input
          ref={searchField}
          type="search"
          value={state.query}
          placeholder={t('workspace.search.placeholder')}
          aria-label={t('workspace.search.aria')}
          disabled={state.tree.phase !== 'ready' || forest.length === 0}
          onInput={(event) => controller.setQuery(event.currentTarget.value)}
        />
        {searching && (
          <button
            type="button"
            class="link-button"
            aria-label={t('workspace.search.clearAria')}
            onClick={() => controller.setQuery('')}
          >
            {t('workspace.search.clear')}
          </button>
        )}
      </div>
      {searching && <p class="search-scope">{t('workspace.search.scope', { count: results.length })}</p>}
      <div class="create-row">
        <button
          type="button"
          class="create-button"
          disabled={!canCreate}
          aria-label={t('contextMenu.newNote')}
          title={t('newNode.noteTitle', { place, shortcut: shortcutLabel('Ctrl+N', t) })}
          onClick={() => controller.requestNewNode('new-note')}
        >
          <PlusIcon />
          <span>{t('contextMenu.newNote')}</span>
        </button>
        <button
          type="button"
          class="create-button"
          disabled={!canCreate}
          aria-label={t('contextMenu.newFolder')}
          title={t('newNode.folderTitle', { place, shortcut: shortcutLabel('Ctrl+Shift+N', t) })}
          onClick={() => controller.requestNewNode('new-folder')}
        >
          <FolderPlusIcon />
          <span>{t('contextMenu.newFolder')}</span>
        </button>
        <button
          type="button"
          class="create-button is-compact"
          disabled={!signedIn}
          aria-label={state.pendingShares > 0 ? `${t('newNode.shared')} (${state.pendingShares})` : t('newNode.shared')}
          title={t(signedIn ? 'newNode.pendingShares' : 'newNode.signInToSeeShares')}
          onClick={() => controller.setPendingSharesOpen(true)}
        >
          <PeopleIcon />
          {state.pendingShares > 0 && <span class="count-badge">{state.pendingShares}</span>}
        </button>
      </div>
      <hr class="sidebar-divider" />
      {!searching && (
        <QuickAccess
          forest={forest}
          favoriteIds={quick.favoriteIds}
          recentIds={quick.recentIds}
          selectedId={state.openItem?.id ?? null}
          onOpen={(item) => (item.kind === 'folder' ? controller.openFolderFromList(item) : void controller.open(item))}
          onContextMenu={(item, x, y) => openMenu({ kind: 'node', id: item.id, x, y })}
          storage={props.storage}
        />
      )}
      {state.view === 'browse' && !searching && (
        <BrowseHeader
          folders={browseFolder === null ? [] : treePath(forest, browseFolder.id)}
          onNavigate={(id) => controller.navigate(id)}
          onOpenPathMenu={(x, y) => openMenu({ kind: 'path', x, y })}
          canDrop={(id) => state.draggingId !== null && (id === null || !blocked.has(id))}
          onDrop={(id) => void controller.dropOnFolder(id)}
        />
      )}
      {state.errorLine !== null ? (
        <div class="sidebar-line is-error" role="alert">
          <span>{state.errorLine}</span>
          <button
            type="button"
            class="link-button"
            onClick={() => controller.store.apply({ type: 'error-line', message: null })}
          >
            {t('workspace.dismiss')}
          </button>
        </div>
      ) : (
        state.noticeLine !== null && (
          <div class="sidebar-line" role="status">
            <span>{state.noticeLine}</span>
            <button
              type="button"
              class="link-button"
              onClick={() => controller.store.apply({ type: 'notice-line', message: null })}
            >
              {t('workspace.dismiss')}
            </button>
          </div>
        )
      )}
      <div
        class="tree-list"
        ref={list}
        onKeyDown={onListKeyDown}
        onScroll={(event) => (remember().scroll = event.currentTarget.scrollTop)}
        onFocusIn={(event) => {
          const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.tree-row') : null;
          if (row?.dataset.nodeId !== undefined) remember().focusedId = row.dataset.nodeId;
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          if (state.tree.phase === 'ready') openMenu({ kind: 'root', x: event.clientX, y: event.clientY });
        }}
      >
        {content}
      </div>
      {state.statusLine !== null && (
        <p class="sidebar-line capture-status" role="status">
          {state.statusLine}
        </p>
      )}
      <CaptureStatusView status={captureStatus} onRetry={() => void captures?.retry()} />
      <footer class="sidebar-foot">
        <span class="item-count">{t('workspace.itemCount', { count: countTreeItems(forest) })}</span>
        {status.action === null ? (
          <span class="sync-status" title={props.syncMessage ?? undefined}>
            {status.text}
          </span>
        ) : (
          <span class="sync-status">
            <button
              type="button"
              class="link-button"
              title={props.syncMessage ?? t(status.action === 'signin' ? 'sync.signInToSync' : 'sync.tryAgain')}
              onClick={status.action === 'signin' ? props.onRequestSignIn : syncNow}
            >
              {status.text}
            </button>
            {status.action === 'retry' && <span class="sync-retry">{t('sync.tryAgain')}</span>}
          </span>
        )}
      </footer>
    </div>
  );

  const protectItem = state.dialog?.kind === 'extra-protect' ? findTreeItem(forest, state.dialog.id) : null;
  const open = state.openItem;
  const openOutbox = open === null ? undefined : state.outbox.find((row) => row.nodeId === open.id);
  const main = (
    <section class="workspace-content" aria-label={open === null ? undefined : open.name}>
      <NoteEditorHost
        ref={editorHost}
        client={props.client}
        repository={props.repository}
        signedIn={signedIn}
        conflict={openOutbox?.status === 'conflict'}
        pendingSync={openOutbox !== undefined && openOutbox.status !== 'conflict'}
        onVaultChanged={() => void controller.reload()}
        vaultRevision={vaultRevision}
        node={open}
        onLabelChanged={() => void controller.reload()}
        {...(open !== null && open.sharedFromOthers !== true && signedIn && props.client != null
          ? { onShare: () => controller.store.apply({ type: 'dialog', dialog: { kind: 'share', id: open.id } }) }
          : {})}
        renderTodo={(slot) => <TodoSlot slot={slot} client={props.client} />}
        renderGallery={(slot) => (
          <GalleryView
            {...slot}
            repository={props.repository}
            client={props.client}
            {...(props.shell?.saveFile !== undefined ? { saveFile: props.shell.saveFile } : {})}
          />
        )}
        renderAttachments={(slot) => (
          <AttachmentsPanel
            {...slot}
            repository={props.repository}
            client={props.client}
            {...(props.shell?.saveFile !== undefined ? { saveFile: props.shell.saveFile } : {})}
          />
        )}
      />
    </section>
  );

  return (
    <>
      <WorkspaceSplit sidebar={sidebar} main={main} storage={props.storage} />
      <UnlockNodeDialog
        open={unlockTarget !== null}
        node={unlockTarget}
        client={props.client}
        repository={props.repository}
        onCancel={() => setUnlockTarget(null)}
        onUnlock={(node, remember, password) => {
          if (remember && password !== undefined) unlockMemory.remember(node.id, password);
          else unlockMemory.unlockOnce(node.id);
          setUnlockTarget(null);
          const item = findTreeItem(forestOf(controller.store.getSnapshot()), node.id) ?? unlockTarget;
          if (item !== null) void controller.openUnlocked(item);
        }}
      />
      <ExtraProtectionDialog
        open={state.dialog?.kind === 'extra-protect' && protectItem !== null}
        node={protectItem}
        client={props.client}
        repository={props.repository}
        onCancel={controller.closeDialog}
        onSuccess={(nodeId, isProtected) => {
          if (!isProtected) unlockMemory.forget(nodeId);
          controller.closeDialog();
          void controller.reload();
        }}
      />
      <NewNoteDialog
        open={state.dialog?.kind === 'new-note'}
        onCancel={controller.closeDialog}
        onCreate={(name, type) => controller.createNote(parentOfDialog(state.dialog), name, type)}
      />
      <NewFolderDialog
        open={state.dialog?.kind === 'new-folder'}
        onCancel={controller.closeDialog}
        onCreate={(name) => controller.createFolder(parentOfDialog(state.dialog), name)}
      />
      <NodeMenus
        state={state}
        store={controller.store}
        runs={runs}
        client={props.client}
        extraProtection={props.client != null}
        links={{
          copyToClipboard: (text) => copyToClipboard(text),
          openExternalUrl: (url) =>
            props.shell?.openExternalUrl?.(url) ?? Promise.reject(new Error(t('share.errors.openFailed'))),
        }}
        isFavorite={quick.isFavorite}
        toggleFavorite={quick.toggleFavorite}
        navigate={(id) => controller.navigate(id)}
        onSharesChanged={() => {
          void controller.loadShareCounts();
          void controller.loadPendingShares();
        }}
      />
      <PendingSharesDialog
        open={state.pendingSharesOpen}
        onClose={() => controller.setPendingSharesOpen(false)}
        client={props.client?.shares ?? null}
        onAccepted={controller.pendingShareAccepted}
        onDeclined={() => void controller.loadPendingShares()}
      />
      <ModalDialog
        open={state.signOut !== null}
        onClose={() => controller.store.apply({ type: 'sign-out-dialog', variant: null })}
        labelledBy="sign-out-title"
        containFocus
      >
        <h2 id="sign-out-title">
          {t(
            state.signOut === 'pending'
              ? 'workspace.signOutDialog.pendingTitle'
              : 'workspace.signOutDialog.confirmTitle',
          )}
        </h2>
        <p>
          {state.signOut === 'pending'
            ? t('workspace.signOutDialog.pendingBody', { count: state.outbox.length })
            : t('workspace.signOutDialog.confirmBody')}
        </p>
        <div class="confirm-actions">
          <button
            type="button"
            class="btn-secondary"
            onClick={() => controller.store.apply({ type: 'sign-out-dialog', variant: null })}
          >
            {t('workspace.signOutDialog.cancel')}
          </button>
          <button type="button" class="btn-danger" onClick={() => void controller.confirmSignOut()}>
            {t(
              state.signOut === 'pending'
                ? 'workspace.signOutDialog.discardAndSignOut'
                : 'workspace.signOutDialog.signOut',
            )}
          </button>
        </div>
      </ModalDialog>
    </>
  );
}
