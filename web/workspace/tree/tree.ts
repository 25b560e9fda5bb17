// The workspace's in-memory note tree, built from the vault's node rows, and the pure operations that read and
// change it. Every change returns a new forest; subtrees a change does not touch stay the same objects, so rows
// drawn from them can skip redrawing by identity.

import { type JsonObject, sameUserId } from '../../offline';
import { runInSlices, runWhole, type SlicedWork, type SliceTimer, sliceTimer } from '../../slices';

export type TreeKind = 'folder' | 'note';
export type SharePermission = 'view' | 'edit';

export interface TreeItem {
  readonly id: string;
  readonly parentId: string | null;
  readonly name: string;
  readonly kind: TreeKind;
  /** The stored metadata type of a note; absent for folders. */
  readonly contentType?: string;
  readonly extraProtected?: true;
  readonly position: number;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly children: readonly TreeItem[];
  readonly isShared: boolean;
  readonly shareId?: string;
  readonly sharedFromOthers?: true;
  readonly sharedByUser?: string;
  readonly sharerUserId?: string;
  readonly sharerUsername?: string;
  readonly sharerFirstName?: string;
  readonly sharerLastName?: string;
  readonly shareCreatedAt?: string;
  readonly sharePermission?: SharePermission;
  /** Shares and active public links rooted at this item; set only when above 0. */
  readonly shareCount?: number;
}

export type Forest = readonly TreeItem[];

/** The fields of a vault tree row the tree reads. */
export interface TreeNodeRow {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly label: string;
  readonly metadata: JsonObject;
  readonly position: number;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly shareId?: string | null;
  readonly shareStatus?: string | null;
  readonly sharerUserId?: string | null;
  readonly sharerUsername?: string | null;
  readonly sharerFirstName?: string | null;
  readonly sharerLastName?: string | null;
  readonly permission?: string | null;
  readonly shareCreatedAt?: string | null;
}

type ShareValues = Pick<
  TreeItem,
  | 'shareId'
  | 'sharedFromOthers'
  | 'sharedByUser'
  | 'sharerUserId'
  | 'sharerUsername'
  | 'sharerFirstName'
  | 'sharerLastName'
  | 'shareCreatedAt'
  | 'sharePermission'
>;

function present(value: string | null | undefined): string | undefined {
  return value === null || value === undefined || value === '' ? undefined : value;
}

function isOwnedBy(row: TreeNodeRow, userId: string): boolean {
  return userId !== '' && sameUserId(row.ownerUserId, userId);
}

// The share values of an item outside any share: one record for all of them, so that building a large unshared tree
// makes no records per row only to find them empty.
const NO_SHARE: ShareValues = {};

function ownShareValues(row: TreeNodeRow, userId: string): ShareValues {
  const shareId = present(row.shareId);
  const first = present(row.sharerFirstName);
  const last = present(row.sharerLastName);
  const username = present(row.sharerUsername);
  const permission = row.permission === 'view' || row.permission === 'edit' ? row.permission : undefined;
  const sharerUserId = present(row.sharerUserId);
  const shareCreatedAt = present(row.shareCreatedAt);
  const noShare =
    shareId === undefined &&
    first === undefined &&
    last === undefined &&
    username === undefined &&
    permission === undefined &&
    sharerUserId === undefined &&
    shareCreatedAt === undefined;
  if (noShare) return NO_SHARE;
  const values: ShareValues = {
    shareId,
    sharedFromOthers: shareId !== undefined && !isOwnedBy(row, userId) ? true : undefined,
    sharedByUser: first !== undefined && last !== undefined ? `${first} ${last}` : username,
    sharerUserId,
    sharerUsername: username,
    sharerFirstName: first,
    sharerLastName: last,
    shareCreatedAt,
    sharePermission: permission,
  };
  return stripUndefined(values);
}

/**
 * The record without its fields whose value is undefined, so that records compare by their fields alone. A copy of
 * the fields kept, not deletions: an object that lost a field is read slower ever after, and a tree holds thousands.
 */
function stripUndefined<T extends object>(record: T): T {
  const kept: Partial<T> = {};
  for (const key in record) if (record[key] !== undefined) kept[key] = record[key];
  // Every field of the record is copied but those whose value is undefined, which the optional fields allow.
  return kept as T;
}

function mergeShareValues(own: ShareValues, parent: ShareValues | null): ShareValues {
  if (parent === null || (parent === NO_SHARE && own === NO_SHARE)) return own;
  const inherited = <K extends keyof ShareValues>(key: K): ShareValues[K] => own[key] ?? parent[key];
  return stripUndefined({
    shareId: inherited('shareId'),
    sharedByUser: inherited('sharedByUser'),
    sharerUserId: inherited('sharerUserId'),
    sharerUsername: inherited('sharerUsername'),
    sharerFirstName: inherited('sharerFirstName'),
    sharerLastName: inherited('sharerLastName'),
    shareCreatedAt: inherited('shareCreatedAt'),
    sharePermission: inherited('sharePermission'),
    sharedFromOthers: inherited('sharedFromOthers'),
  });
}

function metadataType(row: TreeNodeRow): string | undefined {
  const type = row.metadata.type;
  return typeof type === 'string' ? type : undefined;
}

// What every item without children holds: one empty list for all of them instead of one each.
const NO_CHILDREN: readonly TreeItem[] = [];

/** The children as kept in an item: the shared empty list when there are none. */
function keptChildren(children: readonly TreeItem[]): readonly TreeItem[] {
  return children.length === 0 ? NO_CHILDREN : children;
}

/**
 * The item of a row. `parentId` is the row's parent as the caller holds it: the tree passes its parent's own id, so
 * that ten thousand items do not each keep a copy of the same text.
 */
function itemFromRow(
  row: TreeNodeRow,
  share: ShareValues,
  children: readonly TreeItem[],
  parentId: string | null = row.parentNodeId ?? null,
): TreeItem {
  const type = metadataType(row);
  const kind: TreeKind = type === 'folder' ? 'folder' : 'note';
  const item: TreeItem = {
    id: row.nodeId,
    parentId,
    name: row.label,
    kind,
    contentType: kind === 'note' ? (type ?? 'rich_text') : undefined,
    extraProtected: row.metadata.extraProtected === true ? true : undefined,
    position: row.position,
    createdAt: row.createdAt,
    updatedAt: row.updatedAt,
    children: keptChildren(children),
    isShared: present(row.shareId) !== undefined,
    ...share,
  };
  return stripUndefined(item);
}

/** One item for a node just created, without children and without inherited share values. */
export function buildTreeItem(row: TreeNodeRow, currentUserId: string): TreeItem {
  return itemFromRow(row, ownShareValues(row, currentUserId), []);
}

const collator = new Intl.Collator();

function compareRows(a: TreeNodeRow, b: TreeNodeRow): number {
  if (a.position !== b.position) return a.position - b.position;
  return collator.compare(a.createdAt, b.createdAt) || collator.compare(a.nodeId, b.nodeId);
}

function compareItems(a: TreeItem, b: TreeItem): number {
  return a.position - b.position || collator.compare(a.id, b.id);
}

function isProfileNode(row: TreeNodeRow, userId: string): boolean {
  return row.metadata.purpose === 'profile' && isOwnedBy(row, userId);
}

// Others' shares show once taken: the service calls that "accepted" in the tree it sends (a share accepted before
// this computer's first sync comes that way); "active" is kept for rows written under that word.
const SHOWN_SHARE_STATUSES: ReadonlySet<string> = new Set(['active', 'accepted']);

function isVisibleShare(row: TreeNodeRow, userId: string): boolean {
  const status = present(row.shareStatus);
  return status === undefined || SHOWN_SHARE_STATUSES.has(status) || isOwnedBy(row, userId);
}

// Rows handled between two chances to stop: few enough that a slice ends close to its budget, many enough that
// stopping costs nothing measurable.
const ROWS_PER_STEP = 50;

/** The forest's construction as steps that may stop now and then; run whole or in slices, the result is the same. */
function* treeSteps(rows: readonly TreeNodeRow[], currentUserId: string): SlicedWork<Forest> {
  let handled = 0;
  const counted = () => (handled += 1) % ROWS_PER_STEP === 0;
  const groups = new Map<string | null, TreeNodeRow[]>();
  for (const row of rows) {
    if (counted()) yield;
    if (!isVisibleShare(row, currentUserId)) continue;
    const parent = row.parentNodeId ?? null;
    const group = groups.get(parent);
    if (group === undefined) groups.set(parent, [row]);
    else group.push(row);
  }
  for (const group of groups.values()) {
    group.sort(compareRows);
    yield;
  }
  // Only rows reachable from the top level are built, so orphans and cycles never appear.
  function* build(row: TreeNodeRow, parentShare: ShareValues | null, parentId: string | null): SlicedWork<TreeItem> {
    if (counted()) yield;
    const share = mergeShareValues(ownShareValues(row, currentUserId), parentShare);
    const isFolder = metadataType(row) === 'folder';
    const childRows = isFolder ? (groups.get(row.nodeId) ?? []) : [];
    const children: TreeItem[] = [];
    for (const child of childRows) children.push(yield* build(child, share, row.nodeId));
    return itemFromRow(row, share, children, parentId);
  }
  const forest: TreeItem[] = [];
  for (const row of groups.get(null) ?? [])
    if (!isProfileNode(row, currentUserId)) forest.push(yield* build(row, null, null));
  return forest;
}

export function buildTree(rows: readonly TreeNodeRow[], currentUserId: string): Forest {
  return runWhole(treeSteps(rows, currentUserId));
}

/** `buildTree` in slices that let the event loop run between them: the same forest. */
export function buildTreeInSlices(
  rows: readonly TreeNodeRow[],
  currentUserId: string,
  slice: SliceTimer = sliceTimer(),
): Promise<Forest> {
  return runInSlices(treeSteps(rows, currentUserId), slice);
}

// ---- reading ---------------------------------------------------------------------------------------------------

export function findTreeItem(forest: Forest, id: string): TreeItem | null {
  for (const item of forest) {
    if (item.id === id) return item;
    const found = findTreeItem(item.children, id);
    if (found !== null) return found;
  }
  return null;
}

/** One row of a drawn list: the item, how deep it sits, and its place among the siblings drawn with it. */
export interface ShownRow {
  readonly item: TreeItem;
  readonly depth: number;
  /** 0-based place among its siblings. */
  readonly index: number;
  readonly siblings: number;
  /** Where a search result sits, shown under its name. */
  readonly subtitle?: string;
}

/** The rows an outline draws, top to bottom: every item, and under each open folder its children. */
export function outlineRows(forest: Forest, expandedIds: ReadonlySet<string>): ShownRow[] {
  const rows: ShownRow[] = [];
  const visit = (items: Forest, depth: number) => {
    items.forEach((item, index) => {
      rows.push({ item, depth, index, siblings: items.length });
      if (item.kind === 'folder' && item.children.length > 0 && expandedIds.has(item.id))
        visit(item.children, depth + 1);
    });
  };
  visit(forest, 0);
  return rows;
}

/** The rows of a flat list (a browsed folder, search results): one level, in order. */
export function flatRows(items: Forest): ShownRow[] {
  return items.map((item, index) => ({ item, depth: 0, index, siblings: items.length }));
}

export function treeContains(item: TreeItem, id: string): boolean {
  return item.id === id || findTreeItem(item.children, id) !== null;
}

export function treePath(forest: Forest, id: string): TreeItem[] {
  for (const item of forest) {
    if (item.id === id) return [item];
    const below = treePath(item.children, id);
    if (below.length > 0) return [item, ...below];
  }
  return [];
}

export function countTreeItems(forest: Forest): number {
  let count = 0;
  for (const item of forest) count += 1 + countTreeItems(item.children);
  return count;
}

export function conflictAncestorIds(forest: Forest, conflictIds: ReadonlySet<string>): Set<string> {
  const result = new Set<string>();
  if (conflictIds.size === 0) return result;
  const visit = (item: TreeItem): boolean => {
    let below = false;
    for (const child of item.children) if (visit(child) || conflictIds.has(child.id)) below = true;
    if (below) result.add(item.id);
    return below;
  };
  for (const item of forest) visit(item);
  return result;
}

export function folderSubtreeIds(item: TreeItem): string[] {
  if (item.kind !== 'folder') return [];
  return [item.id, ...item.children.flatMap(folderSubtreeIds)];
}

export function canEditItem(item: TreeItem | null | undefined): boolean {
  return item === null || item === undefined || item.sharedFromOthers !== true || item.sharePermission === 'edit';
}

// ---- search ----------------------------------------------------------------------------------------------------

export interface SearchResult {
  readonly item: TreeItem;
  readonly path: string;
}

export interface SearchTexts {
  readonly allNotes: string;
  readonly untitled: string;
}

export const PATH_SEPARATOR = ' \u203a ';

function normalizedQuery(query: string): string {
  return query.trim().toLocaleLowerCase();
}

/** Names only, plain substring matching: the query is text, never a pattern. */
export function searchTree(forest: Forest, query: string, texts: SearchTexts): SearchResult[] {
  const needle = normalizedQuery(query);
  if (needle === '') return [];
  const results: SearchResult[] = [];
  const walk = (items: Forest, path: readonly string[]) => {
    for (const item of items) {
      if (item.name.toLocaleLowerCase().includes(needle)) results.push({ item, path: path.join(PATH_SEPARATOR) });
      if (item.children.length > 0) walk(item.children, [...path, item.name === '' ? texts.untitled : item.name]);
    }
  };
  walk(forest, [texts.allNotes]);
  return results;
}

export interface MatchParts {
  readonly before: string;
  readonly match: string;
  readonly after: string;
}

export function splitMatch(name: string, query: string): MatchParts | null {
  const needle = normalizedQuery(query);
  if (needle === '') return null;
  const lower = name.toLocaleLowerCase();
  const at = lower.indexOf(needle);
  // Lower-casing can change a name's length (e.g. a dotted capital I); then the cut falls back to no match
  // rather than slicing the stored name at the wrong place.
  if (at < 0 || lower.length !== name.length) return null;
  return {
    before: name.slice(0, at),
    match: name.slice(at, at + needle.length),
    after: name.slice(at + needle.length),
  };
}

// ---- navigation view -------------------------------------------------------------------------------------------

export type NavigationView = 'outline' | 'browse';
export const NAVIGATION_VIEW_KEY = 'quillmark.mac.navigation-view';

export function loadNavigationView(storage: Storage | null = safeLocalStorage()): NavigationView {
  try {
    return storage?.getItem(NAVIGATION_VIEW_KEY) === 'browse' ? 'browse' : 'outline';
  } catch {
    return 'outline';
  }
}

export function saveNavigationView(view: NavigationView, storage: Storage | null = safeLocalStorage()): void {
  try {
    storage?.setItem(NAVIGATION_VIEW_KEY, view);
  } catch {
    // A full or refused storage keeps the choice for this run only.
  }
}

export function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

// ---- changes ---------------------------------------------------------------------------------------------------

/** Rebuilds only the path down to `id`; returns the same forest when `id` is absent or `change` keeps it. */
function updateItem(forest: Forest, id: string, change: (item: TreeItem) => TreeItem): Forest {
  let changed = false;
  const next = forest.map((item) => {
    if (changed) return item;
    if (item.id === id) {
      const updated = change(item);
      changed = updated !== item;
      return updated;
    }
    const children = updateItem(item.children, id, change);
    if (children === item.children) return item;
    changed = true;
    return { ...item, children };
  });
  return changed ? next : forest;
}

export function renameTreeItem(forest: Forest, id: string, name: string): Forest {
  return updateItem(forest, id, (item) => (item.name === name ? item : { ...item, name }));
}

export function setTreeItemProtection(forest: Forest, id: string, isProtected: boolean): Forest {
  return updateItem(forest, id, (item) => {
    if ((item.extraProtected === true) === isProtected) return item;
    if (isProtected) return { ...item, extraProtected: true };
    const { extraProtected: _dropped, ...rest } = item;
    return rest;
  });
}

export function applyShareCounts(forest: Forest, counts: ReadonlyMap<string, number>): Forest {
  let changed = false;
  const next = forest.map((item) => {
    const children = applyShareCounts(item.children, counts);
    const count = counts.get(item.id) ?? 0;
    const shareCount = count > 0 ? count : undefined;
    const isShared = item.sharedFromOthers === true ? item.isShared : count > 0;
    if (children === item.children && shareCount === item.shareCount && isShared === item.isShared) return item;
    changed = true;
    const { shareCount: _old, ...rest } = item;
    return shareCount === undefined ? { ...rest, children, isShared } : { ...rest, children, isShared, shareCount };
  });
  return changed ? next : forest;
}

export function removeSharedItems(forest: Forest, shareId: string): Forest {
  let changed = false;
  const next: TreeItem[] = [];
  for (const item of forest) {
    if (item.shareId === shareId) {
      changed = true;
      continue;
    }
    const children = removeSharedItems(item.children, shareId);
    if (children !== item.children) changed = true;
    next.push(children === item.children ? item : { ...item, children });
  }
  return changed ? next : forest;
}

function insertAt(list: Forest, item: TreeItem, index: number | undefined): TreeItem[] {
  const at = index === undefined ? list.length : Math.max(0, Math.min(index, list.length));
  return [...list.slice(0, at), item, ...list.slice(at)];
}

export function insertTreeItem(forest: Forest, parentId: string | null, item: TreeItem, index?: number): Forest {
  if (parentId === null) return insertAt(forest, item, index);
  return updateItem(forest, parentId, (parent) => ({ ...parent, children: insertAt(parent.children, item, index) }));
}

export function removeTreeItem(forest: Forest, id: string): Forest {
  let changed = false;
  const next: TreeItem[] = [];
  for (const item of forest) {
    if (changed) {
      next.push(item);
      continue;
    }
    if (item.id === id) {
      changed = true;
      continue;
    }
    const children = removeTreeItem(item.children, id);
    if (children !== item.children) changed = true;
    next.push(children === item.children ? item : { ...item, children });
  }
  return changed ? next : forest;
}

export function moveTreeItem(forest: Forest, id: string, newParentId: string | null, index: number): Forest {
  const item = findTreeItem(forest, id);
  if (item === null) return forest;
  const moved = item.parentId === newParentId ? item : { ...item, parentId: newParentId };
  return insertTreeItem(removeTreeItem(forest, id), newParentId, moved, index);
}

export function applySiblingOrder(forest: Forest, parentId: string | null, orderedIds: readonly string[]): Forest {
  const order = new Map(orderedIds.map((id, index) => [id, index]));
  const reorder = (list: Forest): TreeItem[] =>
    list
      .map((item) => {
        const position = order.get(item.id);
        return position === undefined || position === item.position ? item : { ...item, position };
      })
      .sort(compareItems);
  if (parentId === null) return reorder(forest);
  return updateItem(forest, parentId, (parent) => ({ ...parent, children: reorder(parent.children) }));
}
