// The sidebar's list as pure values of the workspace's state: which rows it shows (search results, the outline or
// the browsed folder), what it says in place of rows, which view items the menu bar offers, and what an arrow key
// on a row asks for. The view draws these and sends the intents; the controller carries them out.

import { flatRows, type Forest, outlineRows, type SearchResult, type ShownRow, type TreeItem } from './tree/tree';
import { currentBrowseFolder, forestOf, type WorkspaceState } from './workspace-state';

export function isSearching(state: WorkspaceState): boolean {
  return state.query.trim() !== '';
}

/** The rows of the list: search results with their paths, the open outline, or the browsed folder's children. */
export function listRows(state: WorkspaceState, results: readonly SearchResult[]): ShownRow[] {
  if (isSearching(state))
    return results.map((result, index) => ({
      item: result.item,
      depth: 0,
      index,
      siblings: results.length,
      subtitle: result.path,
    }));
  const forest = forestOf(state);
  if (state.view === 'outline') return outlineRows(forest, state.expandedIds);
  return flatRows(currentBrowseFolder(state)?.children ?? forest);
}

/** The items the list shows at its top level, before folders open. */
function visibleItems(state: WorkspaceState, results: readonly SearchResult[]): Forest {
  if (isSearching(state)) return results.map((result) => result.item);
  const forest = forestOf(state);
  return state.view === 'browse' ? (currentBrowseFolder(state)?.children ?? forest) : forest;
}

export type ListContent =
  'loading' | 'error' | 'downloading' | 'signed-out' | 'empty-tree' | 'no-match' | 'empty-folder' | 'rows';

/**
 * What the list shows; the first case that applies wins. An empty tree of a signed-in user is still downloading
 * while the first sync has not ended.
 */
export function listContent(
  state: WorkspaceState,
  results: readonly SearchResult[],
  sync: string | undefined,
): ListContent {
  if (state.tree.phase === 'loading') return 'loading';
  if (state.tree.phase === 'error') return 'error';
  const empty = forestOf(state).length === 0;
  if (empty && state.signedIn && (sync === 'idle' || sync === 'syncing')) return 'downloading';
  if (empty && !state.signedIn) return 'signed-out';
  if (empty) return 'empty-tree';
  if (isSearching(state) && results.length === 0) return 'no-match';
  if (visibleItems(state, results).length === 0) return 'empty-folder';
  return 'rows';
}

export const VIEW_MENU_ITEMS = ['view_outline', 'view_browse', 'go_back', 'collapse_all', 'reveal_note'] as const;
export type ViewMenuItem = (typeof VIEW_MENU_ITEMS)[number];

/** The view items of the menu bar that act in this state. */
export function viewMenuEnabled(state: WorkspaceState): Record<ViewMenuItem, boolean> {
  return {
    view_outline: state.view !== 'outline',
    view_browse: state.view !== 'browse',
    go_back: state.view === 'browse' && state.history.length > 0,
    collapse_all: state.view === 'outline' && state.expandedIds.size > 0 && !isSearching(state),
    reveal_note: state.openItem !== null,
  };
}

export interface ListKey {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
}

/** What a key pressed on a row asks for; null leaves the key to the page. */
export type ListKeyIntent =
  | { readonly kind: 'up' }
  | { readonly kind: 'focus-step'; readonly step: 1 | -1 }
  | { readonly kind: 'navigate'; readonly id: string }
  | { readonly kind: 'toggle'; readonly id: string; readonly altKey: boolean }
  | { readonly kind: 'focus-parent'; readonly parentId: string }
  /** Taken, with nothing to do in this view. */
  | { readonly kind: 'none' }
  | null;

export function listKeyIntent(state: WorkspaceState, key: ListKey, item: TreeItem | null): ListKeyIntent {
  const searching = isSearching(state);
  const browse = state.view === 'browse';
  if (key.key === 'ArrowUp' && key.ctrlKey) return browse && !searching ? { kind: 'up' } : { kind: 'none' };
  if (key.key === 'ArrowDown' || key.key === 'ArrowUp')
    return { kind: 'focus-step', step: key.key === 'ArrowDown' ? 1 : -1 };
  if (key.key === 'ArrowRight' && item?.kind === 'folder') {
    if (browse) return { kind: 'navigate', id: item.id };
    if (!searching && !state.expandedIds.has(item.id)) return { kind: 'toggle', id: item.id, altKey: key.altKey };
    return { kind: 'none' };
  }
  if (key.key === 'ArrowLeft' && !searching && item !== null) {
    if (browse) return { kind: 'up' };
    if (item.kind === 'folder' && state.expandedIds.has(item.id))
      return { kind: 'toggle', id: item.id, altKey: key.altKey };
    if (item.parentId !== null) return { kind: 'focus-parent', parentId: item.parentId };
    return { kind: 'none' };
  }
  return null;
}
