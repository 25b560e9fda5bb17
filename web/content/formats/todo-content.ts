// The content of a to-do list and its repair: any value becomes a valid list, with unique ids and numbers, and
// every field that is not what it should be is dropped.

import { isJsonObject } from '../../client';

export type TodoPriority = 'high' | 'medium' | 'low';
export type TodoStatus = 'not_started' | 'in_progress' | 'on_hold' | 'done' | 'cancelled';
export type TodoFilter = 'all' | 'open' | 'done';
export type TodoSort = 'manual' | 'dueDate' | 'priority' | 'status' | 'title' | 'created';

export const TODO_PRIORITIES: readonly TodoPriority[] = ['high', 'medium', 'low'];
export const TODO_STATUSES: readonly TodoStatus[] = ['not_started', 'in_progress', 'on_hold', 'done', 'cancelled'];
export const TODO_FILTERS: readonly TodoFilter[] = ['all', 'open', 'done'];
export const TODO_SORTS: readonly TodoSort[] = ['manual', 'dueDate', 'priority', 'status', 'title', 'created'];

export const MAX_TAGS_PER_TASK = 20;
export const MAX_TAG_LENGTH = 40;
/** Only this many entries of `userPrefs` are read. */
export const MAX_USER_PREFS = 500;

export interface TodoTask {
  readonly id: string;
  /** At least 1, unique within the list: the task's visible number. */
  readonly number: number;
  readonly text: string;
  readonly completed: boolean;
  readonly createdAt?: string;
  readonly updatedAt?: string;
  readonly priority?: TodoPriority;
  /** A real calendar day, YYYY-MM-DD. */
  readonly dueDate?: string;
  readonly description?: string;
  readonly status?: TodoStatus;
  readonly assigneeUserId?: string;
  readonly assigneeUsername?: string;
  readonly tags?: readonly string[];
}

const VIEW_PREF_FLAGS = [
  'showCompleted',
  'showProgress',
  'showNumbers',
  'newTasksAtTop',
  'rowNotes',
  'rowTags',
  'rowAssignee',
] as const;

export type TodoViewPrefs = { readonly sort?: TodoSort } & {
  readonly [flag in (typeof VIEW_PREF_FLAGS)[number]]?: boolean;
};

export interface TodoContent {
  readonly tasks: readonly TodoTask[];
  /** View settings per user id. */
  readonly userPrefs?: Readonly<Record<string, TodoViewPrefs>>;
  readonly filter?: TodoFilter;
  readonly sort?: TodoSort;
  readonly encrypted?: true;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

type Json = Readonly<Record<string, unknown>>;

export function isTaskUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

function oneOf<T extends string>(values: readonly T[], value: unknown): T | undefined {
  return values.find((candidate) => candidate === value);
}

/** Whether a text names a real calendar day as four, two and two digits joined by hyphens. */
export function isCalendarDate(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const parts = DATE.exec(value);
  if (parts === null) return false;
  const [year, month, day] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  // Day 0 of the next month is the last day of this one; UTC has no daylight-saving gaps.
  const date = new Date(Date.UTC(2000, month, 0));
  date.setUTCFullYear(year, month, 0);
  return day <= date.getUTCDate();
}

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

/** Tags as a list keeps them: trimmed, without leading "#", white space runs as "-", unique without regard to case. */
export function normalizeTags(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (typeof entry !== 'string') continue;
    const tag = entry.trim().replace(/^#+/, '').replace(/\s+/g, '-');
    const key = tag.toLowerCase();
    if (tag === '' || [...tag].length > MAX_TAG_LENGTH || seen.has(key)) continue;
    seen.add(key);
    kept.push(tag);
    if (kept.length === MAX_TAGS_PER_TASK) break;
  }
  return kept;
}

// Gives every task an id and a number of its own: a task keeps its id when it is a UUID not used before it, and its
// number when it is a whole number of at least 1 not used before it; otherwise it gets a new id, and the number
// after the highest so far.
function withUniqueIdsAndNumbers(tasks: readonly TodoTask[], newId: () => string): TodoTask[] {
  const usedIds = new Set<string>();
  const usedNumbers = new Set<number>();
  let highest = 0;
  return tasks.map((task) => {
    const id = isTaskUuid(task.id) && !usedIds.has(task.id.toLowerCase()) ? task.id : newId();
    usedIds.add(id.toLowerCase());
    const number =
      Number.isInteger(task.number) && task.number >= 1 && !usedNumbers.has(task.number) ? task.number : highest + 1;
    usedNumbers.add(number);
    highest = Math.max(highest, number);
    return task.id === id && task.number === number ? task : { ...task, id, number };
  });
}

function readTask(entry: Json): TodoTask {
  const task: Record<string, unknown> = {
    id: entry['id'],
    number: entry['number'],
    text: entry['text'],
    completed: entry['completed'],
  };
  if (typeof entry['createdAt'] === 'string') task['createdAt'] = entry['createdAt'];
  if (typeof entry['updatedAt'] === 'string') task['updatedAt'] = entry['updatedAt'];
  const priority = oneOf(TODO_PRIORITIES, entry['priority']);
  if (priority !== undefined) task['priority'] = priority;
  if (isCalendarDate(entry['dueDate'])) task['dueDate'] = entry['dueDate'];
  const description = trimmedText(entry['description']);
  if (description !== undefined) task['description'] = description;
  const status = oneOf(TODO_STATUSES, entry['status']);
  if (status !== undefined) task['status'] = status;
  if (isTaskUuid(entry['assigneeUserId'])) task['assigneeUserId'] = entry['assigneeUserId'];
  const assigneeUsername = trimmedText(entry['assigneeUsername']);
  if (assigneeUsername !== undefined) task['assigneeUsername'] = assigneeUsername;
  const tags = normalizeTags(entry['tags']);
  if (tags.length > 0) task['tags'] = tags;
  // The id and number are checked with the whole list in view.
  return task as unknown as TodoTask;
}

function readViewPrefs(value: unknown): TodoViewPrefs | undefined {
  if (!isJsonObject(value)) return undefined;
  const prefs: Record<string, unknown> = {};
  const sort = oneOf(TODO_SORTS, value['sort']);
  if (sort !== undefined) prefs['sort'] = sort;
  for (const flag of VIEW_PREF_FLAGS) {
    if (typeof value[flag] === 'boolean') prefs[flag] = value[flag];
  }
  // Each field was set above only after its own check.
  return Object.keys(prefs).length > 0 ? (prefs as TodoViewPrefs) : undefined;
}

function readUserPrefs(value: unknown): Record<string, TodoViewPrefs> | undefined {
  if (!isJsonObject(value)) return undefined;
  const kept: Record<string, TodoViewPrefs> = {};
  for (const [userId, entry] of Object.entries(value).slice(0, MAX_USER_PREFS)) {
    const prefs = isTaskUuid(userId) ? readViewPrefs(entry) : undefined;
    if (prefs !== undefined) kept[userId] = prefs;
  }
  return Object.keys(kept).length > 0 ? kept : undefined;
}

/** Any value as a valid to-do list; `newId` gives the id of a task that has none of its own (a random UUID v4). */
export function parseTodoContent(value: unknown, newId: () => string = () => crypto.randomUUID()): TodoContent {
  if (!isJsonObject(value) || !Array.isArray(value['tasks'])) return { tasks: [] };
  const read = value['tasks']
    .filter(
      (entry): entry is Json =>
        isJsonObject(entry) && typeof entry['text'] === 'string' && typeof entry['completed'] === 'boolean',
    )
    .map(readTask);
  // Twice: once as the entries come, and once more over the tasks that were kept, as a list written by someone
  // else may still repeat an id once repaired.
  const tasks = withUniqueIdsAndNumbers(withUniqueIdsAndNumbers(read, newId), newId);
  const content: { -readonly [field in keyof TodoContent]: TodoContent[field] } = { tasks };
  const userPrefs = readUserPrefs(value['userPrefs']);
  if (userPrefs !== undefined) content.userPrefs = userPrefs;
  const filter = oneOf(TODO_FILTERS, value['filter']);
  if (filter !== undefined) content.filter = filter;
  const sort = oneOf(TODO_SORTS, value['sort']);
  if (sort !== undefined) content.sort = sort;
  return content;
}

/** What the to-do editor writes: the repaired list, marked encrypted. */
export function todoContentForSave(content: TodoContent): TodoContent {
  return { ...content, encrypted: true };
}

/** A task's status as the list shows it. */
export function taskStatus(task: Pick<TodoTask, 'status' | 'completed'>): TodoStatus {
  return task.status ?? (task.completed ? 'done' : 'not_started');
}
