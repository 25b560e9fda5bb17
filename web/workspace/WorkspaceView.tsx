import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';

import type { QuillmarkClient } from '../client';
import {
  AttachmentsPanel,
  type GalleryRepository,
  GalleryView,
  type HostRepository,
  LazyNoteEditorHost,
  type NoteEditorHostHandle,
  passUnlockGate,
  prefetchNoteEditor,
  type PrintModel,
  type ProtectionRepository,
  TodoSlot,
  UnlockMemory,
} from '../content';
import { intlLocale, useTranslator } from '../i18n';
import { copyToClipboard } from '../shell';
import { useStore } from '../state';
import { createNodeRuns, type NodeRunsRepository } from './node-runs';
import { NodeMenus } from './NodeMenus';
import { PendingSharesDialog } from './sharing/PendingSharesDialog';
import { type CaptureStatusPort, CaptureStatusView, useCaptureStatus } from './sidebar/capture-status';
import { CreateRow } from './sidebar/CreateRow';
import { ListPlaceholder } from './sidebar/ListPlaceholder';
import { QuickAccess } from './sidebar/QuickAccess';
import { SidebarFoot } from './sidebar/SidebarFoot';
import { SidebarHead } from './sidebar/SidebarHead';
import { SidebarLines } from './sidebar/SidebarLines';
import { SidebarSearch } from './sidebar/SidebarSearch';
import { syncStatusText } from './sidebar/sync-status';
import { type FavoritesCopy, useQuickAccess } from './sidebar/use-quick-access';
import { WorkspaceSplit } from './sidebar/WorkspaceSplit';
import { isSearching, listContent, listKeyIntent, listRows } from './sidebar-list';
import { blockedIds } from './tree/drop';
import { BrowseHeader } from './tree/TreeRow';
import { keepScrollerHeight, TreeRows } from './tree/TreeRows';
import {
  canEditItem,
  conflictAncestorIds,
  countTreeItems,
  findTreeItem,
  searchTree,
  type TreeItem,
  treePath,
} from './tree/tree';
import { useWorkspaceEffects } from './use-workspace-effects';
import {
  createWorkspaceController,
  type EditorHostHandle,
  type SharingPort,
  type WorkspaceRepository,
} from './workspace-controller';
import { ItemDialogs, SignOutDialog } from './WorkspaceDialogs';
import { conflictIdsOf, currentBrowseFolder, forestOf, pendingCountOf, viewKey } from './workspace-state';
import './workspace-view.css';

type ThemeChoice = 'auto' | 'light' | 'dark';

// How long after the tree's first drawing the editor's chunk is fetched.
const EDITOR_PREFETCH_DELAY_MS = 300;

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
  printNote?(model: PrintModel): Promise<void>;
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
          if (crypto === undefined) return false;
          return (await passUnlockGate(item, unlockMemory, props.repository, crypto)) === 'open';
        },
        unlocks: unlockMemory,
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
  const searchField = useRef<HTMLInputElement>(null);
  const vaultRevision = useRevision(state.signature);
  const list = useRef<HTMLDivElement>(null);

  useWorkspaceEffects(controller, state, props, propsRef, editorHost, searchField);

  // The capture status line clears itself; with an importer, the workspace's notices share its line.
  const captures = props.shell?.captures;
  const captureStatus = useCaptureStatus(captures, (nodeId) => void controller.revealNode(nodeId));
  useEffect(() => {
    if (state.statusLine === null) return;
    if (captures !== undefined) {
      captures.notify(state.statusLine);
      controller.clearStatusLine();
      return;
    }
    const timer = setTimeout(() => controller.clearStatusLine(), 5000);
    return () => clearTimeout(timer);
  }, [state.statusLine, captures]);

  // The editor's chunk loads a moment after the tree has been drawn: start-up does not wait for it, nor does its
  // parsing hold up the tree's first frame, and the first opened note finds it loaded.
  const treeSettled = state.tree.phase === 'ready' || state.tree.phase === 'error';
  useEffect(() => {
    if (!treeSettled) return;
    const timer = setTimeout(prefetchNoteEditor, EDITOR_PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [treeSettled]);

  const forest = forestOf(state);
  const searching = isSearching(state);
  const results = useMemo(
    () =>
      searching ? searchTree(forest, state.query, { allNotes: t('tree.allNotes'), untitled: t('tree.untitled') }) : [],
    [forest, state.query],
  );
  const browseFolder = currentBrowseFolder(state);
  const conflictIds = useSameSet(useMemo(() => conflictIdsOf(state.outbox), [state.outbox]));
  const containsConflictIds = useSameSet(
    useMemo(() => conflictAncestorIds(forest, conflictIds), [forest, conflictIds]),
  );
  const blocked = useMemo(() => blockedIds(forest, state.draggingId), [forest, state.draggingId]);
  const blockedRef = useRef(blocked);
  blockedRef.current = blocked;
  const outline = state.view === 'outline' && !searching;
  const shownRows = useMemo(
    () => listRows(state, results),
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
  // A list just mounted is at its top with nothing kept yet: writing the offset would force the first frame's
  // layout inside the task that switched to the workspace, so only a change of view key puts an offset back.
  const offsetRestored = useRef(false);
  useLayoutEffect(() => {
    const wanted = memory.current.get(key)?.scroll ?? 0;
    if (list.current !== null && (offsetRestored.current || wanted !== 0)) list.current.scrollTop = wanted;
    offsetRestored.current = true;
  }, [key]);
  // The list's height is kept from its first layout on, so the tree's first draw knows its range without a layout.
  useEffect(() => (list.current === null ? undefined : keepScrollerHeight(list.current)), []);

  // Focus after a browse navigation and pending reveals land on the rows of the new list before it is painted.
  useLayoutEffect(() => {
    const rows = () => [...(list.current?.querySelectorAll<HTMLElement>('.tree-row') ?? [])];
    if (state.pendingReveal !== null) {
      const row = rows().find((r) => r.dataset.nodeId === state.pendingReveal);
      if (row !== undefined) {
        row.scrollIntoView?.({ block: 'nearest' });
        row.focus({ preventScroll: true });
        controller.revealDone();
      }
    }
    if (state.focusAfterNavigation) {
      const focusedId = memory.current.get(key)?.focusedId ?? null;
      const all = rows();
      (all.find((r) => r.dataset.nodeId === focusedId) ?? all[0])?.focus({ preventScroll: true });
      controller.focusDone();
    }
  }, [key, state.pendingReveal, state.focusAfterNavigation]);

  const onListKeyDown = (event: KeyboardEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLElement) || !target.classList.contains('tree-row')) return;
    const intent = listKeyIntent(state, event, findTreeItem(forest, target.dataset.nodeId ?? ''));
    if (intent === null) return;
    event.preventDefault();
    const rows = [...(list.current?.querySelectorAll<HTMLElement>('.tree-row') ?? [])];
    switch (intent.kind) {
      case 'up':
        controller.up();
        break;
      case 'focus-step': {
        const at = rows.indexOf(target);
        rows[Math.min(Math.max(at + intent.step, 0), rows.length - 1)]?.focus();
        break;
      }
      case 'navigate':
        controller.navigate(intent.id);
        break;
      case 'toggle':
        controller.toggle(intent.id, intent.altKey);
        break;
      case 'focus-parent': {
        // In a long list the folder's row may be far out of view and not drawn: revealing draws it and focuses it.
        const parent = rows.find((r) => r.dataset.nodeId === intent.parentId);
        if (parent !== undefined) parent.focus();
        else controller.revealRow(intent.parentId);
        break;
      }
      case 'none':
        break;
    }
  };

  const dark = props.theme === 'dark' || (props.theme === 'auto' && prefersDark());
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
      onContextMenu: (item: TreeItem, x: number, y: number) => controller.openMenu({ kind: 'node', id: item.id, x, y }),
      onDragStart: (id: string) => controller.dragStart(id),
      onDragEnd: () => controller.dragEnd(),
      onDragOver: controller.dragOver,
      onDrop: () => void controller.dropOnRow(),
      acceptsDrop: (id: string) => controller.store.getSnapshot().draggingId !== null && !blockedRef.current.has(id),
    }),
    [controller],
  );

  const shown = listContent(state, results, props.sync);
  const sliding = state.view === 'browse' && !searching;
  const content =
    shown !== 'rows' ? (
      <ListPlaceholder
        content={shown}
        message={state.tree.phase === 'error' ? state.tree.message : ''}
        canCreate={canCreate}
        onRetry={() => void controller.reload()}
        onSignIn={props.onRequestSignIn}
        onClearSearch={() => controller.setQuery('')}
        onNewNote={() => controller.requestNewNode('new-note')}
      />
    ) : (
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

  // A row that takes the drop has accepted this drag-enter or drag-over on its way up; anywhere else (a blocked row,
  // the browse header, empty space) the last row passed keeps no zone.
  const clearPassedZone = (event: DragEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!event.defaultPrevented || target?.closest('.tree-row') == null) controller.dragOverNoRow();
  };
  const sidebar = (
    <div class="sidebar" onDragEnter={clearPassedZone} onDragOver={clearPassedZone}>
      <SidebarHead
        view={state.view}
        dark={dark}
        signedIn={signedIn}
        syncing={props.sync === 'syncing'}
        loading={state.tree.phase === 'loading'}
        onView={controller.setView}
        onTheme={props.setTheme}
        onSync={syncNow}
        onSignOut={() => void controller.requestSignOut()}
      />
      <SidebarSearch
        query={state.query}
        disabled={state.tree.phase !== 'ready' || forest.length === 0}
        matches={results.length}
        field={searchField}
        onQuery={controller.setQuery}
      />
      <CreateRow
        canCreate={canCreate}
        place={place}
        signedIn={signedIn}
        pendingShares={state.pendingShares}
        onNew={controller.requestNewNode}
        onPendingShares={() => controller.setPendingSharesOpen(true)}
      />
      <hr class="sidebar-divider" />
      {!searching && (
        <QuickAccess
          forest={forest}
          favoriteIds={quick.favoriteIds}
          recentIds={quick.recentIds}
          selectedId={state.openItem?.id ?? null}
          onOpen={(item) => (item.kind === 'folder' ? controller.openFolderFromList(item) : void controller.open(item))}
          onContextMenu={(item, x, y) => controller.openMenu({ kind: 'node', id: item.id, x, y })}
          storage={props.storage}
        />
      )}
      {sliding && (
        <BrowseHeader
          folders={browseFolder === null ? [] : treePath(forest, browseFolder.id)}
          onNavigate={(id) => controller.navigate(id)}
          onOpenPathMenu={(x, y) => controller.openMenu({ kind: 'path', x, y })}
          canDrop={(id) => state.draggingId !== null && (id === null || !blocked.has(id))}
          onDrop={(id) => void controller.dropOnFolder(id)}
        />
      )}
      <SidebarLines
        errorLine={state.errorLine}
        noticeLine={state.noticeLine}
        onDismissError={controller.dismissError}
        onDismissNotice={controller.dismissNotice}
      />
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
          if (state.tree.phase === 'ready') controller.openMenu({ kind: 'root', x: event.clientX, y: event.clientY });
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
      <SidebarFoot
        itemCount={countTreeItems(forest)}
        status={status}
        syncMessage={props.syncMessage}
        onSignIn={props.onRequestSignIn}
        onSync={syncNow}
      />
    </div>
  );

  const open = state.openItem;
  const openOutbox = open === null ? undefined : state.outbox.find((row) => row.nodeId === open.id);
  const main = (
    <section class="workspace-content" aria-label={open === null ? undefined : open.name}>
      <LazyNoteEditorHost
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
          ? { onShare: () => controller.openShareDialog(open.id) }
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
      <ItemDialogs state={state} controller={controller} client={props.client} repository={props.repository} />
      <NodeMenus
        state={state}
        controller={controller}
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
      <SignOutDialog state={state} controller={controller} />
    </>
  );
}
