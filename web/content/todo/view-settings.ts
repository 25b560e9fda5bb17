// How a list is shown: the user's own entry in the list (it travels to their other devices), else what this
// computer remembers for the list, else the defaults. The tag filter is only ever kept on this computer.
import { isJsonObject } from '../../client';
import {
  normalizeTags,
  TODO_SORTS,
  type TodoContent,
  type TodoSort,
  type TodoViewPrefs,
} from '../formats/todo-content';
import type { TagMatch } from './todo-model';

export const VIEW_FLAGS = [
  'showCompleted',
  'showProgress',
  'showNumbers',
  'newTasksAtTop',
  'rowNotes',
  'rowTags',
  'rowAssignee',
] as const;
export type ViewFlag = (typeof VIEW_FLAGS)[number];

export type EffectiveViewPrefs = { readonly sort: TodoSort } & { readonly [flag in ViewFlag]: boolean };

export interface TodoViewSettings extends TodoViewPrefs {
  readonly tagFilter?: readonly string[];
  readonly tagMatch?: TagMatch;
}

export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem'>;

const KEY_PREFIX = 'qm.todo.view.v1';

const DEFAULT_FLAGS: { readonly [flag in ViewFlag]: boolean } = {
  showCompleted: false,
  showProgress: false,
  showNumbers: false,
  newTasksAtTop: false,
  rowNotes: true,
  rowTags: true,
  rowAssignee: true,
};

export function viewSettingsKey(userId: string | null, nodeId: string): string {
  return `${KEY_PREFIX}:${userId ?? 'anon'}:${nodeId}`;
}

function isSort(value: unknown): value is TodoSort {
  return TODO_SORTS.some((sort) => sort === value);
}

/** Keeps only the fields that are what they should be. */
export function readViewSettings(value: unknown): TodoViewSettings {
  if (!isJsonObject(value)) return {};
  const record = value;
  const settings: Record<string, unknown> = {};
  for (const flag of VIEW_FLAGS) {
    if (typeof record[flag] === 'boolean') settings[flag] = record[flag];
  }
  if (isSort(record['sort'])) settings['sort'] = record['sort'];
  if (Array.isArray(record['tagFilter'])) settings['tagFilter'] = normalizeTags(record['tagFilter']);
  if (record['tagMatch'] === 'any' || record['tagMatch'] === 'all') settings['tagMatch'] = record['tagMatch'];
  // Each field was set above only after its own check.
  return settings as TodoViewSettings;
}

/** A missing entry, unreadable JSON or storage that cannot be used all read as nothing kept. */
export function loadViewSettings(storage: SettingsStorage | null, key: string): TodoViewSettings {
  if (storage === null) return {};
  try {
    const text = storage.getItem(key);
    return text === null ? {} : readViewSettings(JSON.parse(text));
  } catch {
    return {};
  }
}

/** Merges the change into what is kept and returns the result; a storage that refuses the write is ignored. */
export function storeViewSettings(
  storage: SettingsStorage | null,
  key: string,
  change: TodoViewSettings,
): TodoViewSettings {
  const merged = readViewSettings({ ...loadViewSettings(storage, key), ...change });
  try {
    storage?.setItem(key, JSON.stringify(merged));
  } catch {
    // Full or disabled storage: the settings simply are not kept on this computer.
  }
  return merged;
}

/** Field by field: the user's entry in the list (only when they may edit it), this computer's record, the default. */
export function effectiveViewPrefs(
  content: TodoContent,
  local: TodoViewSettings,
  userId: string | null,
  canEdit: boolean,
): EffectiveViewPrefs {
  const synced = canEdit && userId !== null ? content.userPrefs?.[userId] : undefined;
  const flags: { [flag in ViewFlag]: boolean } = { ...DEFAULT_FLAGS };
  for (const flag of VIEW_FLAGS) flags[flag] = synced?.[flag] ?? local[flag] ?? DEFAULT_FLAGS[flag];
  return { sort: synced?.sort ?? local.sort ?? content.sort ?? 'manual', ...flags };
}

/** Whether a change of view settings goes into the list (and so to the user's other devices). */
export function viewPrefsSynced(userId: string | null, canEdit: boolean): boolean {
  return canEdit && userId !== null;
}

export function withUserPrefs(content: TodoContent, userId: string, change: TodoViewPrefs): TodoContent {
  const entry: { -readonly [field in keyof TodoViewPrefs]: TodoViewPrefs[field] } = { ...content.userPrefs?.[userId] };
  for (const flag of VIEW_FLAGS) {
    const value = change[flag];
    if (typeof value === 'boolean') entry[flag] = value;
  }
  if (isSort(change.sort)) entry.sort = change.sort;
  return { ...content, userPrefs: { ...content.userPrefs, [userId]: entry } };
}
