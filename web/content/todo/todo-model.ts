// What a to-do list means beyond its stored form: open and closed tasks, numbers, the tags typed into titles, the
// tag filter, the six orders, pasted lists, duplicates and moves. Pure functions over `TodoContent`; the clock
// and new ids come in as arguments.
import {
  MAX_TAG_LENGTH,
  normalizeTags,
  taskStatus,
  type TodoContent,
  type TodoPriority,
  type TodoSort,
  type TodoStatus,
  type TodoTask,
} from '../formats/todo-content';

export type TagMatch = 'any' | 'all';

/** Pasting more lines than this adds only the first ones. */
export const MAX_PASTED_TASKS = 200;
/** At most this many tag suggestions show while a tag is typed. */
export const MAX_TAG_SUGGESTIONS = 8;

export type MutableTask = { -readonly [field in keyof TodoTask]: TodoTask[field] };

export function isClosed(task: TodoTask): boolean {
  return task.completed || taskStatus(task) === 'cancelled';
}

/** Gaps are never filled: a deleted last number is given again, a deleted middle one is not. */
export function nextTaskNumber(tasks: readonly TodoTask[]): number {
  let highest = 0;
  for (const task of tasks) highest = Math.max(highest, task.number);
  return highest + 1;
}

function sameTag(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function hasTag(task: TodoTask, tag: string): boolean {
  return (task.tags ?? []).some((own) => sameTag(own, tag));
}

/** Every tag of the list once, in the form met first, in the order of the interface language. */
export function listTags(tasks: readonly TodoTask[], collator: Intl.Collator): string[] {
  const seen = new Map<string, string>();
  for (const task of tasks) {
    for (const tag of task.tags ?? []) {
      const key = tag.toLowerCase();
      if (!seen.has(key)) seen.set(key, tag);
    }
  }
  return [...seen.values()].sort(collator.compare);
}

/** A task's tags after the tag rule; the field is left out when none remain. */
export function withTags(task: TodoTask, tags: readonly string[]): TodoTask {
  const kept = normalizeTags(tags);
  const { tags: _dropped, ...rest } = task;
  return kept.length > 0 ? { ...rest, tags: kept } : rest;
}

// A "#" at the start or after white space, then a run of anything but white space and "#".
const TAG_CANDIDATE = /(?<=^|\s)#([^\s#]+)/gu;
const FINISHED_TAG = /(?<=^|\s)#([^\s#]+)[ \t]/gu;
const PARTIAL_TAG = /(?:^|\s)#([^\s#]*)$/u;

function acceptedTag(word: string): boolean {
  return !/^\d+$/u.test(word) && [...word].length <= MAX_TAG_LENGTH;
}

export interface ExtractedTags {
  readonly text: string;
  readonly tags: readonly string[];
}

/** Takes the "#tag" words out of a title; words of digits only and over-long words stay in the text. */
export function extractInlineTags(text: string): ExtractedTags {
  const tags: string[] = [];
  const rest = text.replace(TAG_CANDIDATE, (whole, word: string) => {
    if (!acceptedTag(word)) return whole;
    tags.push(word);
    return '';
  });
  if (tags.length === 0) return { text, tags };
  return { text: rest.replace(/[ \t]{2,}/gu, ' ').trim(), tags };
}

export interface TitleEdit {
  readonly text: string;
  readonly caret: number;
  readonly tags: readonly string[];
}

/** While typing: the tags finished by a space or tab before the caret leave the text and go to the tags. */
export function takeFinishedTags(text: string, caret: number): TitleEdit | null {
  const before = text.slice(0, caret);
  const tags: string[] = [];
  const shortened = before.replace(FINISHED_TAG, (whole, word: string) => {
    if (!acceptedTag(word)) return whole;
    tags.push(word);
    return '';
  });
  if (tags.length === 0) return null;
  return { text: shortened + text.slice(caret), caret: shortened.length, tags };
}

/** The partial tag word being typed at the caret, or null when the caret is not in one. */
export function partialTagAt(text: string, caret: number): string | null {
  const after = text.charAt(caret);
  if (after !== '' && !/\s/u.test(after)) return null;
  const match = PARTIAL_TAG.exec(text.slice(0, caret));
  return match === null ? null : (match[1] ?? '');
}

export function tagSuggestions(
  partial: string,
  listTagsInOrder: readonly string[],
  task: Pick<TodoTask, 'tags'>,
): string[] {
  const prefix = partial.toLowerCase();
  const own = new Set((task.tags ?? []).map((tag) => tag.toLowerCase()));
  return listTagsInOrder
    .filter((tag) => !own.has(tag.toLowerCase()) && tag.toLowerCase().startsWith(prefix))
    .slice(0, MAX_TAG_SUGGESTIONS);
}

/** Takes a suggestion: the "#" and partial word go, the tag is added, the caret stands where the "#" stood. */
export function applySuggestion(text: string, caret: number, partial: string, tag: string): TitleEdit {
  const hash = caret - partial.length - 1;
  const before = text.slice(0, hash);
  let rest = text.slice(caret);
  if (before === '' || /\s$/u.test(before)) rest = rest.replace(/^[ \t]+/u, '');
  return { text: before + rest, caret: hash, tags: [tag] };
}

export function renameTagInTasks(tasks: readonly TodoTask[], oldTag: string, newTag: string): TodoTask[] {
  return tasks.map((task) =>
    hasTag(task, oldTag)
      ? withTags(
          task,
          (task.tags ?? []).map((tag) => (sameTag(tag, oldTag) ? newTag : tag)),
        )
      : task,
  );
}

export function removeTagFromTasks(tasks: readonly TodoTask[], removed: string): { tasks: TodoTask[]; count: number } {
  let count = 0;
  const kept = tasks.map((task) => {
    if (!hasTag(task, removed)) return task;
    count += 1;
    return withTags(
      task,
      (task.tags ?? []).filter((tag) => !sameTag(tag, removed)),
    );
  });
  return { tasks: kept, count };
}

/** The filter entries whose tag still exists in the list, in the list's own spelling. */
export function activeFilterTags(filter: readonly string[], tagsOfList: readonly string[]): string[] {
  const byKey = new Map(tagsOfList.map((tag) => [tag.toLowerCase(), tag]));
  const active: string[] = [];
  for (const entry of filter) {
    const tag = byKey.get(entry.toLowerCase());
    if (tag !== undefined && !active.some((kept) => sameTag(kept, tag))) active.push(tag);
  }
  return active;
}

export function matchesFilter(task: TodoTask, active: readonly string[], match: TagMatch): boolean {
  if (active.length === 0) return true;
  return match === 'all' ? active.every((tag) => hasTag(task, tag)) : active.some((tag) => hasTag(task, tag));
}

const PRIORITY_RANK: Readonly<Record<TodoPriority, number>> = { high: 0, medium: 1, low: 2 };
const STATUS_RANK: Readonly<Record<TodoStatus, number>> = {
  not_started: 0,
  in_progress: 1,
  on_hold: 2,
  done: 3,
  cancelled: 4,
};

// Tasks without the value sort after every task with one.
function byOptionalText(a: string | undefined, b: string | undefined): number {
  if (a === undefined || b === undefined) return (a === undefined ? 1 : 0) - (b === undefined ? 1 : 0);
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareTasks(sort: TodoSort, collator: Intl.Collator): ((a: TodoTask, b: TodoTask) => number) | null {
  switch (sort) {
    case 'manual':
      return null;
    case 'dueDate':
      return (a, b) => byOptionalText(a.dueDate, b.dueDate);
    case 'priority':
      return (a, b) => (a.priority ? PRIORITY_RANK[a.priority] : 3) - (b.priority ? PRIORITY_RANK[b.priority] : 3);
    case 'status':
      return (a, b) => STATUS_RANK[taskStatus(a)] - STATUS_RANK[taskStatus(b)];
    case 'title':
      return (a, b) => collator.compare(a.text, b.text);
    case 'created':
      return (a, b) => byOptionalText(a.createdAt, b.createdAt);
  }
}

/** Stable: tasks that compare equal keep their list order. */
export function sortTasks(tasks: TodoTask[], sort: TodoSort, collator: Intl.Collator): TodoTask[] {
  const compare = compareTasks(sort, collator);
  return compare === null ? tasks : tasks.sort(compare);
}

export interface NewTaskContext {
  readonly id: string;
  readonly number: number;
  readonly now: Date;
  readonly user: TodoUser | null;
  readonly filterTags: readonly string[];
}

export interface TodoUser {
  readonly id: string;
  readonly username?: string;
}

export function buildTask(text: string, context: NewTaskContext, fields: Partial<TodoTask> = {}): TodoTask {
  const task: MutableTask = {
    id: context.id,
    number: context.number,
    text,
    completed: false,
    status: 'not_started',
    createdAt: context.now.toISOString(),
  };
  if (context.user !== null) {
    task.assigneeUserId = context.user.id;
    if (context.user.username) task.assigneeUsername = context.user.username;
  }
  if (context.filterTags.length > 0) task.tags = [...context.filterTags];
  const built: TodoTask = { ...task, ...fields };
  return built.tags === undefined ? built : withTags(built, built.tags);
}

export function duplicateOf(source: TodoTask, id: string, number: number, now: Date): TodoTask {
  const { updatedAt: _dropped, ...rest } = source;
  const status = taskStatus(source);
  return {
    ...rest,
    id,
    number,
    createdAt: now.toISOString(),
    completed: false,
    status: status === 'done' || status === 'cancelled' ? 'not_started' : status,
  };
}

/** Moved downwards a task lands just after the target, moved upwards just before it. */
export function moveOnto(tasks: readonly TodoTask[], taskId: string, targetId: string): TodoTask[] | null {
  const from = tasks.findIndex((task) => task.id === taskId);
  const to = tasks.findIndex((task) => task.id === targetId);
  if (from < 0 || to < 0 || from === to) return null;
  const moved = [...tasks];
  const [task] = moved.splice(from, 1);
  if (task === undefined) return null;
  moved.splice(Math.min(to, moved.length), 0, task);
  return moved;
}

export interface PastedTask {
  readonly text: string;
  readonly completed: boolean;
}

const LIST_LINE = /^\s*(?:[-*•]|\d+[.)]|\[[ xX]\])/u;
const LINE_MARKS = /^\s*(?:(?:[-*•]|\d+[.)])\s*)?(?:\[([ xX])\]\s*)?/u;

/** A pasted bulleted, numbered or check-box list as tasks; null when the text is not such a list. */
export function parsePastedTasks(text: string): PastedTask[] | null {
  const lines = text.split(/\r?\n/u).filter((line) => line.trim() !== '');
  if (lines.length < 2 || !lines.every((line) => LIST_LINE.test(line))) return null;
  const tasks: PastedTask[] = [];
  for (const line of lines) {
    const marks = LINE_MARKS.exec(line);
    const box = marks?.[1];
    const title = line.slice(marks?.[0].length ?? 0).trim();
    if (title === '') continue;
    tasks.push({ text: title, completed: box === 'x' || box === 'X' });
    if (tasks.length === MAX_PASTED_TASKS) break;
  }
  return tasks.length >= 2 ? tasks : null;
}

function sameExceptUpdatedAt(a: TodoTask, b: TodoTask): boolean {
  const left = new Map<string, unknown>(Object.entries(a));
  const right = new Map<string, unknown>(Object.entries(b));
  for (const key of new Set([...left.keys(), ...right.keys()])) {
    if (key !== 'updatedAt' && JSON.stringify(left.get(key)) !== JSON.stringify(right.get(key))) return false;
  }
  return true;
}

/** Marks the tasks a change touched: only a task whose fields differ gets a new `updatedAt`. */
export function stampChanges(previous: TodoContent, next: TodoContent, now: Date): TodoContent {
  const before = new Map(previous.tasks.map((task) => [task.id, task]));
  const stamp = now.toISOString();
  let changed = false;
  const tasks = next.tasks.map((task) => {
    const old = before.get(task.id);
    if (old === undefined || old === task) return task;
    if (sameExceptUpdatedAt(old, task)) {
      if (old.updatedAt === task.updatedAt) return task;
      changed = true;
      const { updatedAt: _dropped, ...rest } = task;
      return old.updatedAt === undefined ? rest : { ...rest, updatedAt: old.updatedAt };
    }
    changed = true;
    return { ...task, updatedAt: stamp };
  });
  return changed ? { ...next, tasks } : next;
}

export interface TodoCounts {
  readonly total: number;
  readonly completed: number;
  readonly open: number;
}

export function countTasks(tasks: readonly TodoTask[]): TodoCounts {
  let completed = 0;
  let closed = 0;
  for (const task of tasks) {
    if (task.completed) completed += 1;
    if (isClosed(task)) closed += 1;
  }
  return { total: tasks.length, completed, open: tasks.length - closed };
}

export interface Participant {
  readonly userId: string;
  readonly username: string;
}

/** A task with no assignee counts as the current user's own. */
export function assignedToUser(task: TodoTask, userId: string): boolean {
  return task.assigneeUserId === undefined || task.assigneeUserId === userId;
}

export interface AssigneeChoice {
  readonly userId: string;
  readonly username?: string;
  /** "me" is the current user; "absent" is a stored assignee who is no longer a participant and cannot be picked. */
  readonly kind: 'me' | 'participant' | 'absent';
}

/** The people a task can be assigned to, or null when there is nobody else to choose. */
export function assigneeChoices(
  task: TodoTask,
  user: TodoUser | null,
  participants: readonly Participant[],
): AssigneeChoice[] | null {
  if (user === null) return null;
  const others = participants.filter((person) => person.userId !== user.id);
  const elsewhere = !assignedToUser(task, user.id);
  if (others.length === 0 && !elsewhere) return null;
  const choices: AssigneeChoice[] = [
    { userId: user.id, ...(user.username ? { username: user.username } : {}), kind: 'me' },
    ...others.map((person): AssigneeChoice => ({
      userId: person.userId,
      username: person.username,
      kind: 'participant',
    })),
  ];
  const assignee = task.assigneeUserId;
  if (elsewhere && assignee !== undefined && !others.some((person) => person.userId === assignee)) {
    choices.push({
      userId: assignee,
      ...(task.assigneeUsername !== undefined ? { username: task.assigneeUsername } : {}),
      kind: 'absent',
    });
  }
  return choices;
}
