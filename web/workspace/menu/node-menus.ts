// The entries of the workspace's three context menus: on a node, on the tree's empty space, and on the browse
// path. Pure builders over the forest and the actions the workspace passes in.

import { h } from 'preact';

import { FolderIcon, type MenuEntry } from '../../ui';
import { canSortSiblings, sortEntriesOf } from '../sort/plan-sort';
import { canEditItem, type Forest, findTreeItem, type TreeItem } from '../tree/tree';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface NodeMenuActions {
  newNote(parentId: string | null): void;
  newFolder(parentId: string | null): void;
  sort(folderId: string | null): void;
  shareInfo(item: TreeItem): void;
  share(item: TreeItem): void;
  toggleFavorite(item: TreeItem): void;
  rename(item: TreeItem): void;
  moveTo(item: TreeItem): void;
  /** Absent while the extra-protection dialog is not available: the entry is then disabled. */
  extraProtect?: (item: TreeItem) => void;
  copyLink(item: TreeItem): void;
  delete(item: TreeItem): void;
}

export interface NodeMenuContext {
  readonly forest: Forest;
  readonly signedIn: boolean;
  readonly isFavorite: (id: string) => boolean;
  readonly t: Translate;
  readonly actions: NodeMenuActions;
}

/** The children a sort of this folder (or of the top level, for none) would arrange. */
function sortableChildren(forest: Forest, folderId: string | null) {
  if (folderId === null) return sortEntriesOf(forest, true);
  return sortEntriesOf(findTreeItem(forest, folderId)?.children ?? [], false);
}

export function nodeMenuEntries(item: TreeItem, context: NodeMenuContext): MenuEntry[] {
  const { t, actions, signedIn } = context;
  const entries: MenuEntry[] = [];
  const received = item.sharedFromOthers === true;
  if (item.kind === 'folder' && !received) {
    entries.push({ label: t('contextMenu.newNoteHere'), onSelect: () => actions.newNote(item.id) });
    entries.push({ label: t('contextMenu.newFolderHere'), onSelect: () => actions.newFolder(item.id) });
  }
  if (item.kind === 'folder' && canEditItem(item)) {
    entries.push({
      label: t('contextMenu.sortContents'),
      disabled: !canSortSiblings(sortableChildren(context.forest, item.id), true),
      onSelect: () => actions.sort(item.id),
    });
  }
  if (received) {
    entries.push({
      label: t('contextMenu.shareInformation'),
      disabled: !signedIn,
      onSelect: () => actions.shareInfo(item),
    });
    entries.push({
      label: t('contextMenu.removeShare'),
      destructive: true,
      disabled: !signedIn,
      onSelect: () => actions.shareInfo(item),
    });
  } else {
    entries.push({ label: t('contextMenu.share'), disabled: !signedIn, onSelect: () => actions.share(item) });
  }
  entries.push({
    label: t(context.isFavorite(item.id) ? 'contextMenu.removeFavorite' : 'contextMenu.addFavorite'),
    disabled: !signedIn,
    onSelect: () => actions.toggleFavorite(item),
  });
  entries.push({ label: t('contextMenu.rename'), onSelect: () => actions.rename(item) });
  entries.push({ label: t('contextMenu.moveTo'), disabled: !signedIn, onSelect: () => actions.moveTo(item) });
  entries.push({
    label: t(item.extraProtected === true ? 'contextMenu.removeExtraProtection' : 'contextMenu.extraProtect'),
    disabled: actions.extraProtect === undefined,
    onSelect: () => actions.extraProtect?.(item),
  });
  entries.push({ label: t('contextMenu.copyLink'), onSelect: () => actions.copyLink(item) });
  entries.push({ label: t('contextMenu.delete'), destructive: true, onSelect: () => actions.delete(item) });
  return entries;
}

export interface RootMenuContext {
  readonly forest: Forest;
  /** The current browse folder in browse view; none in the outline or at the top level. */
  readonly folder: TreeItem | null;
  readonly outline: boolean;
  readonly anyExpanded: boolean;
  readonly t: Translate;
  readonly actions: Pick<NodeMenuActions, 'newNote' | 'newFolder' | 'sort'>;
  readonly collapseAll: () => void;
}

export function rootMenuEntries(context: RootMenuContext): MenuEntry[] {
  const { t, actions, folder } = context;
  const folderId = folder === null ? null : folder.id;
  const editable = canEditItem(folder);
  const entries: MenuEntry[] = [
    { label: t('contextMenu.newNote'), disabled: !editable, onSelect: () => actions.newNote(folderId) },
    { label: t('contextMenu.newFolder'), disabled: !editable, onSelect: () => actions.newFolder(folderId) },
    {
      label: t('contextMenu.sortContents'),
      disabled: !canSortSiblings(sortableChildren(context.forest, folderId), editable),
      onSelect: () => actions.sort(folderId),
    },
  ];
  if (context.outline) {
    entries.push({ separator: true });
    entries.push({
      label: t('contextMenu.collapseAll'),
      disabled: !context.anyExpanded,
      onSelect: context.collapseAll,
    });
  }
  return entries;
}

/** The top level and every folder above the current browse folder, top down, each navigating there. */
export function pathMenuEntries(
  path: readonly TreeItem[],
  t: Translate,
  navigate: (folderId: string | null) => void,
): MenuEntry[] {
  const above = path.slice(0, -1);
  return [
    { label: t('tree.allNotes'), indent: 0, icon: h(FolderIcon, { size: 14 }), onSelect: () => navigate(null) },
    ...above.map((folder, index) => ({
      label: folder.name === '' ? t('tree.untitled') : folder.name,
      indent: index + 1,
      icon: h(FolderIcon, { size: 14 }),
      onSelect: () => navigate(folder.id),
    })),
  ];
}
