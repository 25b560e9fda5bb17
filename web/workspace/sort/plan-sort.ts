// The order a sort of a folder's children (or of the top level) would give, computed before anything is saved.

import type { TreeItem } from '../tree/tree';

export type SortKey = 'name' | 'updatedAt' | 'createdAt';
export type SortDirection = 'asc' | 'desc';

export interface SortOptions {
  readonly key: SortKey;
  readonly direction: SortDirection;
  readonly foldersFirst: boolean;
}

export interface SortEntry {
  readonly id: string;
  readonly label: string;
  readonly isFolder: boolean;
  /** Received from another user and left where it is. */
  readonly foreign: boolean;
  readonly createdAt: string | null;
  readonly updatedAt: string | null;
}

export interface SortPlan {
  readonly orderedIds: readonly string[];
  readonly alreadySorted: boolean;
}

export function defaultDirection(key: SortKey): SortDirection {
  return key === 'name' ? 'asc' : 'desc';
}

/** The entries of a folder's children; at the top level the items received from others are foreign. */
export function sortEntriesOf(items: readonly TreeItem[], topLevel: boolean): SortEntry[] {
  return items.map((item) => ({
    id: item.id,
    label: item.name,
    isFolder: item.kind === 'folder',
    foreign: topLevel && item.sharedFromOthers === true,
    createdAt: item.createdAt,
    updatedAt: item.updatedAt,
  }));
}

export function canSortSiblings(entries: readonly SortEntry[], editable: boolean): boolean {
  return editable && entries.filter((entry) => !entry.foreign).length >= 2;
}

function timeOf(text: string | null): number {
  if (text === null || text === '') return 0;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : 0;
}

export function planSort(entries: readonly SortEntry[], locale: string, options: SortOptions): SortPlan {
  const kept = entries.filter((entry) => !entry.foreign);
  const collator = new Intl.Collator(locale, { sensitivity: 'base', numeric: true });
  const byKey = (a: SortEntry, b: SortEntry): number => {
    if (options.key === 'name') return collator.compare(a.label, b.label);
    return timeOf(a[options.key]) - timeOf(b[options.key]);
  };
  const sorted = [...kept].sort((a, b) => {
    if (options.foldersFirst && a.isFolder !== b.isFolder) return a.isFolder ? -1 : 1;
    const result = byKey(a, b);
    if (result !== 0) return options.direction === 'asc' ? result : -result;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
  return {
    orderedIds: sorted.map((entry) => entry.id),
    alreadySorted: sorted.every((entry, index) => entry === kept[index]),
  };
}
