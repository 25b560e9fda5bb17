// The workspace's state as a pure reducer: the tree, the view (outline or browse, history, search, expanded
// folders, the open item), the drag, the dialogs and the sidebar's lines.

import type { DropTarget } from './tree/drop';
import {
  applyShareCounts,
  type Forest,
  findTreeItem,
  insertTreeItem,
  type NavigationView,
  type TreeItem,
  treePath,
} from './tree/tree';

export type TreeState =
  | { readonly phase: 'loading' }
  | { readonly phase: 'ready'; readonly forest: Forest }
  | { readonly phase: 'error'; readonly message: string };

export interface OutboxRow {
  readonly nodeId: string;
  readonly status: string;
  readonly conflictKind?: string | null;
}

export type NodeDialog =
  | { readonly kind: 'new-note'; readonly parentId: string | null }
  | { readonly kind: 'new-folder'; readonly parentId: string | null }
  | { readonly kind: 'rename' | 'delete' | 'move' | 'share' | 'share-info' | 'extra-protect'; readonly id: string }
  | { readonly kind: 'sort'; readonly folderId: string | null };

/** An open context menu at the pointer: on a node, on the tree's empty space, or on the browse path. */
export type WorkspaceMenu =
  | { readonly kind: 'node'; readonly id: string; readonly x: number; readonly y: number }
  | { readonly kind: 'root' | 'path'; readonly x: number; readonly y: number };

export type SignOutVariant = 'pending' | 'confirm' | null;
export type Slide = 'forward' | 'back' | null;

export interface WorkspaceState {
  readonly tree: TreeState;
  readonly signature: string | null;
  /** Raised at every rebuild; the editor host reads it to know the vault changed. */
  readonly revision: number;
  readonly userId: string;
  readonly signedIn: boolean;
  readonly outbox: readonly OutboxRow[];
  readonly outboxText: string;
  readonly shareCounts: ReadonlyMap<string, number>;
  readonly pendingShares: number;
  /** The top-level folders were opened once, at the first tree that had any items. */
  readonly topFoldersOpened: boolean;
  readonly pendingSharesOpen: boolean;
  readonly view: NavigationView;
  readonly browseFolderId: string | null;
  readonly history: ReadonlyArray<string | null>;
  readonly slide: Slide;
  readonly expandedIds: ReadonlySet<string>;
  readonly openItem: TreeItem | null;
  readonly query: string;
  readonly dialog: NodeDialog | null;
  readonly menu: WorkspaceMenu | null;
  readonly signOut: SignOutVariant;
  readonly errorLine: string | null;
  readonly noticeLine: string | null;
  readonly statusLine: string | null;
  readonly draggingId: string | null;
  readonly dropTarget: DropTarget | null;
  readonly pendingReveal: string | null;
  readonly focusAfterNavigation: boolean;
  /** The extra-protected item whose password is asked before it opens. */
  readonly unlockTarget: TreeItem | null;
}

export function initialWorkspaceState(view: NavigationView, signedIn: boolean): WorkspaceState {
  return {
    tree: { phase: 'loading' },
    signature: null,
    revision: 0,
    userId: '',
    signedIn,
    outbox: [],
    outboxText: '[]',
    shareCounts: new Map(),
    pendingShares: 0,
    topFoldersOpened: false,
    pendingSharesOpen: false,
    view,
    browseFolderId: null,
    history: [],
    slide: null,
    expandedIds: new Set(),
    openItem: null,
    query: '',
    dialog: null,
    menu: null,
    signOut: null,
    errorLine: null,
    noticeLine: null,
    statusLine: null,
    draggingId: null,
    dropTarget: null,
    pendingReveal: null,
    focusAfterNavigation: false,
    unlockTarget: null,
  };
}

export type WorkspaceEvent =
  | {
      readonly type: 'loaded';
      /** Null when the tree was drawn before its rows' text was written (nothing was on screen to compare with). */
      readonly signature: string | null;
      readonly forest: Forest;
      readonly userId: string;
      readonly signedIn: boolean;
      readonly outbox: readonly OutboxRow[];
      readonly outboxText: string;
    }
  | {
      readonly type: 'load-unchanged';
      readonly signedIn: boolean;
      readonly outbox: readonly OutboxRow[];
      readonly outboxText: string;
    }
  | { readonly type: 'load-failed'; readonly message: string }
  | { readonly type: 'forest'; readonly forest: Forest }
  | { readonly type: 'share-counts'; readonly counts: ReadonlyMap<string, number> }
  | { readonly type: 'pending-shares'; readonly count: number }
  | { readonly type: 'pending-shares-dialog'; readonly open: boolean }
  | { readonly type: 'view'; readonly view: NavigationView }
  | { readonly type: 'navigate'; readonly folderId: string | null }
  | { readonly type: 'back' }
  | { readonly type: 'toggle'; readonly ids: readonly string[]; readonly expand: boolean }
  | { readonly type: 'collapse-all' }
  | { readonly type: 'expand'; readonly ids: readonly string[] }
  | { readonly type: 'open'; readonly item: TreeItem | null }
  | { readonly type: 'query'; readonly query: string }
  | { readonly type: 'dialog'; readonly dialog: NodeDialog | null }
  | { readonly type: 'menu'; readonly menu: WorkspaceMenu | null }
  | { readonly type: 'sign-out-dialog'; readonly variant: SignOutVariant }
  | { readonly type: 'error-line'; readonly message: string | null }
  | { readonly type: 'notice-line'; readonly message: string | null }
  | { readonly type: 'status-line'; readonly message: string | null }
  | { readonly type: 'drag'; readonly draggingId: string | null; readonly dropTarget: DropTarget | null }
  | { readonly type: 'reveal'; readonly id: string | null }
  | { readonly type: 'focus-done' }
  | { readonly type: 'unlock'; readonly item: TreeItem | null }
  | { readonly type: 'created'; readonly item: TreeItem; readonly parentId: string | null };

function depthOf(forest: Forest, folderId: string | null): number {
  return folderId === null ? 0 : treePath(forest, folderId).length;
}

export function forestOf(state: WorkspaceState): Forest {
  return state.tree.phase === 'ready' ? state.tree.forest : [];
}

/** After the forest changes: the open item follows its new record, and a vanished browse folder falls back to the top. */
function withForest(state: WorkspaceState, forest: Forest): WorkspaceState {
  let { openItem, browseFolderId } = state;
  if (openItem !== null) {
    const fresh = findTreeItem(forest, openItem.id);
    if (fresh !== null && fresh !== openItem) openItem = fresh;
  }
  if (browseFolderId !== null && findTreeItem(forest, browseFolderId)?.kind !== 'folder') browseFolderId = null;
  return { ...state, tree: { phase: 'ready', forest }, openItem, browseFolderId };
}

function navigate(state: WorkspaceState, target: string | null, pushHistory: boolean): WorkspaceState {
  const focused = { ...state, focusAfterNavigation: true };
  if (target === state.browseFolderId) return focused;
  const forest = forestOf(state);
  const slide: Slide = depthOf(forest, target) > depthOf(forest, state.browseFolderId) ? 'forward' : 'back';
  const history = pushHistory ? [...state.history, state.browseFolderId] : state.history;
  return { ...focused, browseFolderId: target, history, slide, query: '' };
}

export function reduceWorkspace(state: WorkspaceState, event: WorkspaceEvent): WorkspaceState {
  switch (event.type) {
    case 'loaded': {
      const forest = applyShareCounts(event.forest, state.shareCounts);
      const next = withForest(
        {
          ...state,
          signature: event.signature,
          revision: state.revision + 1,
          userId: event.userId,
          signedIn: event.signedIn,
          outbox: event.outboxText === state.outboxText ? state.outbox : event.outbox,
          outboxText: event.outboxText,
        },
        forest,
      );
      // A first sign-in reads an empty vault before the download fills it: the folders open with the first items.
      if (state.topFoldersOpened || forest.length === 0) return next;
      const topFolders = forest.filter((item) => item.kind === 'folder').map((item) => item.id);
      return { ...next, expandedIds: new Set(topFolders), topFoldersOpened: true };
    }
    case 'load-unchanged':
      if (event.outboxText === state.outboxText && event.signedIn === state.signedIn) return state;
      return {
        ...state,
        signedIn: event.signedIn,
        outbox: event.outboxText === state.outboxText ? state.outbox : event.outbox,
        outboxText: event.outboxText,
      };
    case 'load-failed':
      return { ...state, tree: { phase: 'error', message: event.message }, signature: null };
    case 'forest':
      return withForest(state, event.forest);
    case 'share-counts': {
      const next = { ...state, shareCounts: event.counts };
      return state.tree.phase === 'ready' ? withForest(next, applyShareCounts(state.tree.forest, event.counts)) : next;
    }
    case 'pending-shares':
      return event.count === state.pendingShares ? state : { ...state, pendingShares: event.count };
    case 'pending-shares-dialog':
      return { ...state, pendingSharesOpen: event.open };
    case 'view':
      return event.view === state.view ? state : { ...state, view: event.view };
    case 'navigate':
      return navigate(state, event.folderId, true);
    case 'back': {
      if (state.history.length === 0) return state;
      const target = state.history[state.history.length - 1]!;
      return navigate({ ...state, history: state.history.slice(0, -1) }, target, false);
    }
    case 'toggle': {
      const expanded = new Set(state.expandedIds);
      for (const id of event.ids) {
        if (event.expand) expanded.add(id);
        else expanded.delete(id);
      }
      return { ...state, expandedIds: expanded };
    }
    case 'collapse-all':
      return state.expandedIds.size === 0 ? state : { ...state, expandedIds: new Set() };
    case 'expand':
      return { ...state, expandedIds: new Set([...state.expandedIds, ...event.ids]) };
    case 'open':
      return { ...state, openItem: event.item };
    case 'query':
      return { ...state, query: event.query };
    case 'dialog':
      return { ...state, dialog: event.dialog };
    case 'menu':
      return { ...state, menu: event.menu };
    case 'sign-out-dialog':
      return { ...state, signOut: event.variant };
    case 'error-line':
      return { ...state, errorLine: event.message };
    case 'notice-line':
      return { ...state, noticeLine: event.message };
    case 'status-line':
      return { ...state, statusLine: event.message };
    case 'drag':
      return { ...state, draggingId: event.draggingId, dropTarget: event.dropTarget };
    case 'reveal':
      return { ...state, pendingReveal: event.id };
    case 'focus-done':
      return state.focusAfterNavigation ? { ...state, focusAfterNavigation: false } : state;
    case 'unlock':
      return { ...state, unlockTarget: event.item };
    case 'created': {
      const forest = insertTreeItem(forestOf(state), event.parentId, event.item);
      const expanded = event.parentId === null ? state.expandedIds : new Set([...state.expandedIds, event.parentId]);
      return { ...withForest(state, forest), expandedIds: expanded, dialog: null };
    }
  }
}

// ---- derived values --------------------------------------------------------------------------------------------

export function conflictIdsOf(outbox: readonly OutboxRow[]): Set<string> {
  return new Set(outbox.filter((row) => row.status === 'conflict').map((row) => row.nodeId));
}

export function pendingCountOf(outbox: readonly OutboxRow[]): number {
  return outbox.length - conflictIdsOf(outbox).size;
}

export function currentBrowseFolder(state: WorkspaceState): TreeItem | null {
  if (state.browseFolderId === null) return null;
  const item = findTreeItem(forestOf(state), state.browseFolderId);
  return item !== null && item.kind === 'folder' ? item : null;
}

/** Where the create buttons put a new item. */
export function newItemParent(state: WorkspaceState): string | null {
  if (state.view === 'browse') return currentBrowseFolder(state)?.id ?? null;
  return state.openItem?.parentId ?? null;
}

export function viewKey(state: WorkspaceState): string {
  if (state.query.trim() !== '') return 'search';
  if (state.view === 'browse') return `browse:${state.browseFolderId ?? 'root'}`;
  return 'outline';
}
