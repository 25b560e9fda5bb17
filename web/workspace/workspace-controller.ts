// The workspace's effects over ports (the repository, the service client's sign-in state, the editor host's
// handle, the menu bar), so tests pass fakes. The view reads the store and calls these operations.

import type { PrintModel } from '../content';
import { afterNextPaint, yieldToEventLoop } from '../slices';
import { createStore, type Store } from '../state';
import { creationRequest, type NoteType } from '../ui';
import { appendIndex, checkSharedMove, planDrop, type DropPosition, blockedIds } from './tree/drop';
import {
  buildTreeInSlices,
  buildTreeItem,
  canEditItem,
  findTreeItem,
  folderSubtreeIds,
  type Forest,
  loadNavigationView,
  moveTreeItem,
  type NavigationView,
  saveNavigationView,
  type TreeItem,
  type TreeNodeRow,
  treePath,
} from './tree/tree';
import { rowsSignature } from './tree/rows-signature';
import {
  currentBrowseFolder,
  forestOf,
  initialWorkspaceState,
  newItemParent,
  type NodeDialog,
  type OutboxRow,
  reduceWorkspace,
  type WorkspaceEvent,
  type WorkspaceMenu,
  type WorkspaceState,
} from './workspace-state';

export interface WorkspaceRepository {
  /** Moves whenever the vault has been written; absent or null where the repository cannot tell. */
  changeMark?(): Promise<string | null>;
  getTreeNodes(): Promise<readonly TreeNodeRow[]>;
  currentUserId(): Promise<string | null>;
  listOutbox(): Promise<readonly OutboxRow[]>;
  hasUnresolvedOutbox(): Promise<boolean>;
  create(input: ReturnType<typeof creationRequest>): Promise<TreeNodeRow>;
  move(nodeId: string, newParentId: string | null, position: number): Promise<void>;
  /** Asks for a note's row ahead of the editor's read of it, which comes only after the press is drawn. */
  readAhead?(nodeId: string): Promise<void>;
}

/** What the workspace uses of the note editor host; while none is mounted, leaving is allowed. */
export interface EditorHostHandle {
  tryLeave(): Promise<boolean>;
  commitDraft(): Promise<void>;
  isDirtyForMenu(): boolean;
  getPrintModel(): PrintModel | null;
  /** Whether there is a model to print, cheaply: the menu asks every few hundred milliseconds. */
  canPrintForMenu(): boolean;
  saveFromMenu(): void;
}

/** The service client's share lists the sidebar counts; absent while no client exists. */
export interface SharingPort {
  listAllShares(): Promise<ReadonlyArray<{ readonly rootNodeId: string }>>;
  listPublicShares(): Promise<ReadonlyArray<{ readonly rootNodeId: string | null; readonly revokedAt: string | null }>>;
  getPendingShares(): Promise<readonly unknown[]>;
}

export const MENU_POLL_INTERVAL_MS = 400;

/**
 * Keeps "save" and "print" in step with the editor host: read at once and then on a timer, and sent only when a
 * value differs from what this poll sent last. Without a way to print, "print" stays off.
 */
export function startSavePrintPoll(
  host: () => EditorHostHandle | null,
  setMenuEnabled: (id: string, enabled: boolean) => Promise<void>,
  canPrint: boolean,
  intervalMs = MENU_POLL_INTERVAL_MS,
  /** What the menu bar was last told; a poll that starts over with the same map sends only what changed. */
  sent = new Map<string, boolean>(),
): () => void {
  const send = (id: string, enabled: boolean) => {
    if (sent.get(id) === enabled) return;
    sent.set(id, enabled);
    void setMenuEnabled(id, enabled).catch(() => undefined);
  };
  const tick = () => {
    const handle = host();
    send('save', handle?.isDirtyForMenu() ?? false);
    send('print', canPrint && (handle?.canPrintForMenu() ?? false));
  };
  tick();
  const timer = setInterval(tick, intervalMs);
  return () => clearInterval(timer);
}

export interface WorkspaceControllerPorts {
  readonly repository: WorkspaceRepository;
  readonly sharing?: () => SharingPort | null;
  readonly isSignedIn: () => boolean;
  readonly host: () => EditorHostHandle | null;
  readonly onLock: () => Promise<void>;
  readonly onSignOut: (options: { discardPending: boolean }) => Promise<void>;
  readonly setMenuEnabled: (id: string, enabled: boolean) => Promise<void>;
  readonly translate: (key: string, values?: Record<string, unknown>) => string;
  readonly storage?: Storage | null;
  readonly trackOpen?: (id: string) => void;
  /** Prints the editor host's print model; absent where printing is not available. */
  readonly printNote?: (model: PrintModel) => Promise<void>;
  /** The unlock gate of an extra-protected item: true when it may open now, false when its password is asked. */
  readonly unlockGate?: (item: TreeItem) => Promise<boolean>;
  /** What was unlocked while the workspace lives. */
  readonly unlocks?: UnlockRecords;
  readonly log?: (...values: unknown[]) => void;
  /** Asks the vault for a sync now: an accepted share's nodes arrive with the next sync, not from the answer. */
  readonly requestSync?: () => void;
}

/** The workspace's record of unlocked items: for this session (remembered) or for the next opening only. */
export interface UnlockRecords {
  remember(nodeId: string, password: string): void;
  unlockOnce(nodeId: string): void;
  forget(nodeId: string): void;
}

export interface WorkspaceController {
  readonly store: Store<WorkspaceState, WorkspaceEvent>;
  reload(): Promise<void>;
  /**
   * The reload of the timer and of a change of the sync's state: reads the rows again only when the vault was written
   * or the sign-in changed since the rows on screen, or the read under way, were read.
   */
  reloadIfChanged(): Promise<void>;
  setView(view: NavigationView): void;
  navigate(folderId: string | null): void;
  back(): void;
  up(): void;
  toggle(id: string, altKey: boolean): void;
  setQuery(query: string): void;
  open(item: TreeItem): Promise<void>;
  /** Opens an item the unlock dialog has just unlocked, without a second check. */
  openUnlocked(item: TreeItem): Promise<void>;
  /** The unlock dialog's answer: the item is kept as unlocked (for the session when remembered) and opens. */
  unlocked(nodeId: string, remember: boolean, password: string | undefined): void;
  cancelUnlock(): void;
  /** The extra protection of an item was set or removed; an item no longer protected is no longer unlocked. */
  protectionChanged(nodeId: string, isProtected: boolean): void;
  openFolderFromList(item: TreeItem): void;
  revealCurrent(): void;
  openDeepLink(id: string): Promise<void>;
  /** Shows a node that may be new: the tree is read again first. */
  revealNode(id: string): Promise<void>;
  requestNewNode(kind: 'new-note' | 'new-folder'): void;
  closeDialog(): void;
  createNote(parentId: string | null, name: string, type: NoteType): Promise<void>;
  createFolder(parentId: string | null, name: string): Promise<void>;
  lock(chosen: boolean): Promise<void>;
  requestSignOut(): Promise<void>;
  confirmSignOut(): Promise<void>;
  dragStart(id: string): void;
  dragOver(id: string, position: DropPosition): void;
  /** The pointer is over no row that takes the drop: no row keeps showing a zone. */
  dragOverNoRow(): void;
  dragEnd(): void;
  dropOnRow(): Promise<void>;
  dropOnFolder(folderId: string | null): Promise<void>;
  menuAction(id: string, doc?: Document): void;
  loadShareCounts(): Promise<void>;
  loadPendingShares(): Promise<void>;
  setPendingSharesOpen(open: boolean): void;
  pendingShareAccepted(): void;
  openMenu(menu: WorkspaceMenu): void;
  closeMenu(): void;
  openShareDialog(nodeId: string): void;
  /** Opens a node dialog a menu entry asked for. */
  openDialog(dialog: NodeDialog): void;
  collapseAll(): void;
  /** Adding or removing a favourite failed: the error line says which. */
  favoriteToggleFailed(adding: boolean): void;
  closeSignOutDialog(): void;
  dismissError(): void;
  dismissNotice(): void;
  clearStatusLine(): void;
  /** Draws and focuses a row that a long list has not drawn. */
  revealRow(nodeId: string): void;
  /** The row to reveal was focused. */
  revealDone(): void;
  /** The list focused its row after a browse navigation. */
  focusDone(): void;
}

/** Shares and live public links per root node; a revoked link or one without a root counts for nothing. */
export function countShares(
  shares: ReadonlyArray<{ readonly rootNodeId: string }>,
  links: ReadonlyArray<{ readonly rootNodeId: string | null; readonly revokedAt: string | null }>,
): Map<string, number> {
  const counts = new Map<string, number>();
  const add = (id: string) => counts.set(id, (counts.get(id) ?? 0) + 1);
  for (const share of shares) add(share.rootNodeId);
  for (const link of links)
    if (link.revokedAt === null && link.rootNodeId !== null && link.rootNodeId !== '') add(link.rootNodeId);
  return counts;
}

function sameCounts(a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>): boolean {
  if (a.size !== b.size) return false;
  for (const [id, count] of a) if (b.get(id) !== count) return false;
  return true;
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message !== '' ? error.message : null;
}

/** The rows' signature, begun once the page has painted what it was given; null when it could not be taken. */
async function signatureAfterPaint(user: string, rows: readonly TreeNodeRow[]): Promise<string | null> {
  await afterNextPaint();
  return rowsSignature(user, rows).catch(() => null);
}

export function createWorkspaceController(ports: WorkspaceControllerPorts): WorkspaceController {
  const { repository, translate: t } = ports;
  const storage = ports.storage === undefined ? undefined : ports.storage;
  const store = createStore(reduceWorkspace, initialWorkspaceState(loadNavigationView(storage), ports.isSignedIn()));
  const apply = (event: WorkspaceEvent) => store.apply(event);
  const state = () => store.getSnapshot();
  const log = ports.log ?? ((...values: unknown[]) => console.error(...values));

  // Reloads overlap (the poll, a sync change, the editor); a result is applied only when no reload started
  // later has been applied already, so an older tree never replaces a newer one.
  let reloadsStarted = 0;
  let newestApplied = 0;
  // A move shows on screen before the vault has stored it. A reload that began before the move was stored read
  // the old order and would lay it over the moved tree until the next read, so it is dropped; the move reloads
  // once it is stored.
  let movesStarted = 0;
  let movesUnderway = 0;
  // A chosen Lock whose save failed; choosing Lock again locks anyway.
  let lockSaveFailed = false;

  // The vault's change mark when the rows on screen were read (by any reload): a timer tick over an unchanged vault
  // then costs one small query instead of every row of a large tree. The mark also moves when a transaction is
  // rolled back, so rows read while it was open are read again. A read of every row holds the vault's calls for
  // seconds in a large tree (a note being opened waits behind it), so none is made without a reason.
  let readAtMark: string | null = null;

  const readChangeMark = (): Promise<string | null> =>
    Promise.resolve(repository.changeMark?.() ?? null).catch(() => null);

  // A load with nothing on screen to compare with (the first, or the first after a failed one) is drawn at once; the
  // signature of its rows, which only a later reload compares with, is taken after the tree has been painted, and
  // the rows are let go of then (ten thousand rows are megabytes of the page's heap).
  let drawnUncompared: { revision: number; signature: Promise<string | null> } | null = null;

  /** The signature of the tree on screen and the revision it belongs to; null when no tree is shown. */
  async function signatureOnScreen(): Promise<{ revision: number; text: string } | null> {
    const { tree, signature, revision } = state();
    if (tree.phase !== 'ready') return null;
    if (signature !== null) return { revision, text: signature };
    const drawn = drawnUncompared;
    if (drawn === null || drawn.revision !== revision) return null;
    const text = await drawn.signature;
    return text === null ? null : { revision, text };
  }

  /** Reads the rows and shows them; the change mark is asked for before the rows, so a write after it moves it again. */
  async function readRows(markBefore: Promise<string | null>): Promise<void> {
    const serial = ++reloadsStarted;
    const movesBefore = movesStarted;
    const readBeforeAMoveWasStored = movesUnderway > 0;
    const overtaken = () => serial < newestApplied || readBeforeAMoveWasStored || movesStarted !== movesBefore;
    try {
      const [mark, rows, userId, outbox] = await Promise.all([
        markBefore,
        repository.getTreeNodes(),
        repository.currentUserId(),
        repository.listOutbox(),
      ]);
      if (overtaken()) return;
      const outboxRows = outbox.map((row) => ({
        nodeId: row.nodeId,
        status: row.status,
        conflictKind: row.conflictKind,
      }));
      const outboxText = JSON.stringify(outboxRows);
      const user = userId ?? '';
      const loaded = (forest: Forest, signature: string | null) => {
        newestApplied = serial;
        readAtMark = mark;
        apply({
          type: 'loaded',
          signature,
          forest,
          userId: user,
          signedIn: ports.isSignedIn(),
          outbox: outboxRows,
          outboxText,
        });
      };
      // A large tree is built and then drawn in tasks of its own, and its rows compared in slices, so that the page
      // keeps answering while ten thousand rows are read.
      if (state().tree.phase !== 'ready') {
        const forest = await buildTreeInSlices(rows, user);
        await yieldToEventLoop();
        if (overtaken()) return;
        // Another reload may have drawn meanwhile; then these rows are compared with its.
        if (state().tree.phase !== 'ready') {
          loaded(forest, null);
          drawnUncompared = { revision: state().revision, signature: signatureAfterPaint(user, rows) };
          return;
        }
      }
      const signature = await rowsSignature(user, rows);
      const shown = await signatureOnScreen();
      await yieldToEventLoop();
      if (overtaken()) return;
      const current = state();
      if (shown !== null && shown.revision === current.revision && signature === shown.text) {
        newestApplied = serial;
        readAtMark = mark;
        apply({ type: 'load-unchanged', signedIn: ports.isSignedIn(), outbox: outboxRows, outboxText });
        return;
      }
      const forest = await buildTreeInSlices(rows, user);
      await yieldToEventLoop();
      if (overtaken()) return;
      loaded(forest, signature);
    } catch (error) {
      if (overtaken()) return;
      newestApplied = serial;
      readAtMark = null;
      apply({ type: 'load-failed', message: messageOf(error) ?? t('workspace.errors.readFailed') });
    }
  }

  // The newest read under way, with the mark asked for before its rows: a reload over a vault still at that mark
  // waits for it instead of reading every row once more (at start-up the sync's state changes several times while
  // the first read of a large tree is still running).
  let readUnderway: { readonly mark: Promise<string | null>; readonly done: Promise<void> } | null = null;

  function startRead(markBefore: Promise<string | null>): Promise<void> {
    const read = { mark: markBefore, done: readRows(markBefore) };
    readUnderway = read;
    const settled = () => {
      if (readUnderway === read) readUnderway = null;
    };
    void read.done.then(settled, settled);
    return read.done;
  }

  const reload = (): Promise<void> => startRead(readChangeMark());

  async function reloadIfChanged(): Promise<void> {
    const underway = readUnderway;
    const mark = await readChangeMark();
    if (underway !== null && mark !== null && mark === (await underway.mark)) return underway.done;
    const current = state();
    const unchanged = mark !== null && mark === readAtMark && current.signedIn === ports.isSignedIn();
    if (unchanged && current.tree.phase === 'ready') return;
    await startRead(Promise.resolve(mark));
  }

  function setView(view: NavigationView) {
    apply({ type: 'view', view });
    saveNavigationView(view, storage);
  }

  function parentOf(folderId: string | null): string | null {
    if (folderId === null) return null;
    return findTreeItem(forestOf(state()), folderId)?.parentId ?? null;
  }

  function toggle(id: string, altKey: boolean) {
    const item = findTreeItem(forestOf(state()), id);
    if (item === null) return;
    const expand = !state().expandedIds.has(id);
    apply({ type: 'toggle', ids: altKey ? folderSubtreeIds(item) : [id], expand });
  }

  async function openItem(item: TreeItem): Promise<void> {
    const current = state().openItem;
    if (current !== null && current.id === item.id) {
      apply({ type: 'open', item });
      return;
    }
    const host = ports.host();
    if (host !== null && !(await host.tryLeave())) return;
    // The note's row is on its way before the press is drawn, which takes longer than the vault's answer.
    if (item.kind === 'note') await repository.readAhead?.(item.id);
    apply({ type: 'open', item });
    if (item.kind === 'note') ports.trackOpen?.(item.id);
  }

  // Extra-protected items pass the unlock gate, or their password is asked; without a gate they stay closed.
  async function open(item: TreeItem): Promise<void> {
    if (item.extraProtected === true) {
      if (ports.unlockGate === undefined) return;
      if (!(await ports.unlockGate(item))) {
        apply({ type: 'unlock', item });
        return;
      }
    }
    await openItem(item);
  }

  function revealItem(item: TreeItem) {
    const ancestors = treePath(forestOf(state()), item.id)
      .slice(0, -1)
      .map((a) => a.id);
    apply({ type: 'query', query: '' });
    apply({ type: 'expand', ids: ancestors });
    if (state().view === 'browse') apply({ type: 'navigate', folderId: item.parentId });
    apply({ type: 'reveal', id: item.id });
  }

  function canCreateHere(): boolean {
    const s = state();
    return s.view !== 'browse' || canEditItem(currentBrowseFolder(s));
  }

  async function create(parentId: string | null, name: string, type: NoteType | 'folder'): Promise<void> {
    const row = await repository.create(creationRequest(name, type, parentId));
    const item = buildTreeItem(row, state().userId);
    apply({ type: 'created', item, parentId });
    if (type !== 'folder') await openItem(item);
  }

  function clearDrag() {
    apply({ type: 'drag', draggingId: null, dropTarget: null });
  }

  async function storingMove(move: () => Promise<void>): Promise<void> {
    movesStarted += 1;
    movesUnderway += 1;
    try {
      await move();
    } finally {
      movesUnderway -= 1;
      void reload();
    }
  }

  async function dropInto(movedId: string, target: { id: string; position: DropPosition }) {
    const s = state();
    const forest = forestOf(s);
    const plan = planDrop(forest, movedId, target);
    if (plan === null || blockedIds(forest, movedId).has(target.id) || findTreeItem(forest, target.id) === null) {
      clearDrag();
      return;
    }
    const verdict = checkSharedMove(forest, movedId, target.id, target.position);
    clearDrag();
    if (verdict !== null) {
      apply({
        type: 'error-line',
        message: t(
          verdict === 'shared-root-reorder' ? 'workspace.errors.sharedRootReorder' : 'workspace.errors.sharedMoveOut',
        ),
      });
      return;
    }
    const snapshot = forest;
    const oldOpen = s.openItem;
    try {
      await storingMove(async () => {
        apply({ type: 'forest', forest: moveTreeItem(forest, movedId, plan.parentId, plan.visualIndex) });
        if (plan.parentId !== null) apply({ type: 'expand', ids: [plan.parentId] });
        await repository.move(movedId, plan.parentId, plan.serverIndex);
      });
    } catch (error) {
      apply({ type: 'forest', forest: snapshot });
      if (oldOpen !== null && state().openItem?.id === oldOpen.id) apply({ type: 'open', item: oldOpen });
      apply({ type: 'error-line', message: messageOf(error) ?? t('workspace.errors.moveFailed') });
    }
  }

  function hasOpenDialog(doc: Document): boolean {
    return doc.querySelector('[role="dialog"], [role="alertdialog"], .confirm-backdrop') !== null;
  }

  // Share decorations are cosmetic: a failure keeps the last values and says nothing.
  async function loadShareCounts(): Promise<void> {
    const sharing = ports.sharing?.() ?? null;
    if (sharing === null) return;
    try {
      const [shares, links] = await Promise.all([sharing.listAllShares(), sharing.listPublicShares()]);
      const counts = countShares(shares, links);
      if (!sameCounts(counts, state().shareCounts)) apply({ type: 'share-counts', counts });
    } catch {
      // the old counts stay
    }
  }

  async function loadPendingShares(): Promise<void> {
    const sharing = ports.sharing?.() ?? null;
    if (sharing === null) return;
    try {
      apply({ type: 'pending-shares', count: (await sharing.getPendingShares()).length });
    } catch {
      // the old count stays
    }
  }

  const controller: WorkspaceController = {
    store,
    loadShareCounts,
    loadPendingShares,
    setPendingSharesOpen: (open) => apply({ type: 'pending-shares-dialog', open }),
    pendingShareAccepted() {
      ports.requestSync?.();
      void reload();
      void loadPendingShares();
    },
    reload,
    reloadIfChanged,
    setView,
    navigate: (folderId) => apply({ type: 'navigate', folderId }),
    back: () => apply({ type: 'back' }),
    up() {
      const folder = currentBrowseFolder(state());
      if (folder !== null) apply({ type: 'navigate', folderId: parentOf(folder.id) });
    },
    toggle,
    setQuery: (query) => apply({ type: 'query', query }),
    open,
    openUnlocked: openItem,
    unlocked(nodeId, remember, password) {
      if (remember && password !== undefined) ports.unlocks?.remember(nodeId, password);
      else ports.unlocks?.unlockOnce(nodeId);
      const asked = state().unlockTarget;
      apply({ type: 'unlock', item: null });
      const item = findTreeItem(forestOf(state()), nodeId) ?? asked;
      if (item !== null) void openItem(item);
    },
    cancelUnlock: () => apply({ type: 'unlock', item: null }),
    protectionChanged(nodeId, isProtected) {
      if (!isProtected) ports.unlocks?.forget(nodeId);
      apply({ type: 'dialog', dialog: null });
      void reload();
    },
    openMenu: (menu) => apply({ type: 'menu', menu }),
    closeMenu: () => apply({ type: 'menu', menu: null }),
    openShareDialog: (nodeId) => apply({ type: 'dialog', dialog: { kind: 'share', id: nodeId } }),
    openDialog: (dialog) => apply({ type: 'dialog', dialog }),
    collapseAll: () => apply({ type: 'collapse-all' }),
    favoriteToggleFailed: (adding) =>
      apply({
        type: 'error-line',
        message: t(adding ? 'workspace.errors.favoriteAddFailed' : 'workspace.errors.favoriteRemoveFailed'),
      }),
    closeSignOutDialog: () => apply({ type: 'sign-out-dialog', variant: null }),
    dismissError: () => apply({ type: 'error-line', message: null }),
    dismissNotice: () => apply({ type: 'notice-line', message: null }),
    clearStatusLine: () => apply({ type: 'status-line', message: null }),
    revealRow: (nodeId) => apply({ type: 'reveal', id: nodeId }),
    revealDone: () => apply({ type: 'reveal', id: null }),
    focusDone: () => apply({ type: 'focus-done' }),
    openFolderFromList(item) {
      if (state().view === 'browse') {
        apply({ type: 'navigate', folderId: item.id });
        return;
      }
      apply({ type: 'query', query: '' });
      apply({ type: 'expand', ids: treePath(forestOf(state()), item.id).map((a) => a.id) });
      apply({ type: 'reveal', id: item.id });
    },
    revealCurrent() {
      const item = state().openItem;
      if (item !== null && treePath(forestOf(state()), item.id).length > 0) revealItem(item);
    },
    async openDeepLink(id) {
      const item = findTreeItem(forestOf(state()), id);
      if (item === null) {
        apply({ type: 'status-line', message: t('workspace.errors.linkNotFound') });
        return;
      }
      revealItem(item);
      await open(item);
    },
    async revealNode(id) {
      await reload();
      const item = findTreeItem(forestOf(state()), id);
      if (item !== null) revealItem(item);
    },
    requestNewNode(kind) {
      if (!canCreateHere()) return;
      apply({ type: 'dialog', dialog: { kind, parentId: newItemParent(state()) } });
    },
    closeDialog: () => apply({ type: 'dialog', dialog: null }),
    createNote: (parentId, name, type) => create(parentId, name, type),
    createFolder: (parentId, name) => create(parentId, name, 'folder'),
    async lock(chosen) {
      const host = ports.host();
      if (host !== null) {
        try {
          await host.commitDraft();
          lockSaveFailed = false;
        } catch (error) {
          // Locking now would drop what was typed. A chosen Lock stays open and says so; choosing it again
          // locks anyway. The auto-lock keeps its timer's promise and locks.
          if (chosen && !lockSaveFailed) {
            lockSaveFailed = true;
            apply({
              type: 'error-line',
              message: t('workspace.errors.lockSaveFailed', { message: messageOf(error) ?? '' }),
            });
            return;
          }
        }
      }
      lockSaveFailed = false;
      try {
        await ports.onLock();
      } catch (error) {
        log('Lock cleanup failed:', error);
      }
    },
    async requestSignOut() {
      const host = ports.host();
      if (host !== null && !(await host.tryLeave())) return;
      // A queue that cannot be read may hold changes: signing out then asks, as for changes waiting to sync.
      const pending = await repository.hasUnresolvedOutbox().catch(() => true);
      apply({ type: 'sign-out-dialog', variant: pending ? 'pending' : 'confirm' });
    },
    async confirmSignOut() {
      const discardPending = state().signOut === 'pending';
      apply({ type: 'sign-out-dialog', variant: null });
      try {
        await ports.onSignOut({ discardPending });
      } catch (error) {
        apply({ type: 'error-line', message: messageOf(error) ?? t('workspace.errors.signOutFailed') });
      }
    },
    dragStart: (id) => apply({ type: 'drag', draggingId: id, dropTarget: null }),
    dragOver(id, position) {
      const s = state();
      if (s.draggingId === null) return;
      if (s.dropTarget !== null && s.dropTarget.id === id && s.dropTarget.position === position) return;
      apply({ type: 'drag', draggingId: s.draggingId, dropTarget: { id, position } });
    },
    dragOverNoRow() {
      const s = state();
      if (s.draggingId !== null && s.dropTarget !== null)
        apply({ type: 'drag', draggingId: s.draggingId, dropTarget: null });
    },
    dragEnd: clearDrag,
    async dropOnRow() {
      apply({ type: 'error-line', message: null });
      const s = state();
      if (s.draggingId === null || s.dropTarget === null || s.tree.phase !== 'ready') {
        clearDrag();
        return;
      }
      await dropInto(s.draggingId, s.dropTarget);
    },
    async dropOnFolder(folderId) {
      const s = state();
      if (s.draggingId === null || s.tree.phase !== 'ready') return;
      if (folderId !== null) {
        apply({ type: 'error-line', message: null });
        await dropInto(s.draggingId, { id: folderId, position: 'inside' });
        return;
      }
      const movedId = s.draggingId;
      clearDrag();
      const forest = forestOf(s);
      if (findTreeItem(forest, movedId) === null) return;
      if (checkSharedMove(forest, movedId, null, 'inside') !== null) {
        apply({ type: 'error-line', message: t('workspace.errors.moveToRootBlocked') });
        return;
      }
      const { serverIndex, visualIndex } = appendIndex(forest, movedId, true);
      try {
        await storingMove(async () => {
          await repository.move(movedId, null, serverIndex);
          apply({ type: 'forest', forest: moveTreeItem(forestOf(state()), movedId, null, visualIndex) });
        });
      } catch (error) {
        apply({ type: 'error-line', message: messageOf(error) ?? t('workspace.errors.moveFailed') });
      }
    },
    menuAction(id, doc = document) {
      if (hasOpenDialog(doc)) return;
      const s = state();
      switch (id) {
        case 'view_outline':
          return setView('outline');
        case 'view_browse':
          return setView('browse');
        case 'go_back':
          if (s.view === 'browse') apply({ type: 'back' });
          return;
        case 'collapse_all':
          return apply({ type: 'collapse-all' });
        case 'reveal_note':
          return controller.revealCurrent();
        case 'lock':
          return void controller.lock(true);
        case 'signout':
          return void controller.requestSignOut();
        case 'new_note':
          return controller.requestNewNode('new-note');
        case 'new_folder':
          return controller.requestNewNode('new-folder');
        case 'save':
          return ports.host()?.saveFromMenu();
        case 'print': {
          const model = ports.host()?.getPrintModel() ?? null;
          if (model !== null && ports.printNote !== undefined)
            void ports.printNote(model).catch((error: unknown) => log('Printing failed:', error));
          return;
        }
        default:
          return;
      }
    },
  };
  return controller;
}
