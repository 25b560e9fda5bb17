// What to remind of: the open, dated tasks assigned to the user in lists outside extra-protection, summed up in
// one notification a day for the next 14 days at the time the user chose. Pure functions over node records.

import type { ReminderPrefs } from '../shell';
import { isCalendarDate, parseTodoContent, taskStatus, type TodoTask } from '../content';
import type { PlannedReminder } from './reminders-bridge';

export const REMINDER_HORIZON_DAYS = 14;
export const REMINDER_ID_BASE = 710000;
/** Every id a plan may use; each pass cancels all of them before it schedules. */
export const ALL_REMINDER_IDS: readonly number[] = Array.from(
  { length: REMINDER_HORIZON_DAYS },
  (_, offset) => REMINDER_ID_BASE + offset,
);

export const DEFAULT_REMINDER_PREFS: ReminderPrefs = { enabled: false, hour: 8, minute: 0, showTaskNames: false };

/** The fields of a node the planner reads. */
export interface ReminderNode {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly metadata: Readonly<Record<string, unknown>>;
  readonly content?: unknown;
}

export interface DueTask {
  /** The to-do list's node id. */
  readonly nodeId: string;
  readonly task: TodoTask;
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The nodes that are extra-protected themselves or below an extra-protected folder among the given records. */
export function extraProtectedNodeIds(nodes: readonly ReminderNode[]): Set<string> {
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const result = new Set<string>();
  for (const start of nodes) {
    const seen = new Set<string>();
    let node: ReminderNode | undefined = start;
    while (node !== undefined && !seen.has(node.nodeId)) {
      if (node.metadata['extraProtected'] === true) {
        result.add(start.nodeId);
        break;
      }
      seen.add(node.nodeId);
      node = node.parentNodeId === null ? undefined : byId.get(node.parentNodeId);
    }
  }
  return result;
}

// User ids are UUIDs, which the service may spell in either case.
function sameUser(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

function isOpen(task: TodoTask): boolean {
  const status = taskStatus(task);
  return !task.completed && status !== 'done' && status !== 'cancelled';
}

/** The open, dated tasks of the user in the lists' stored order; protected and non-list nodes are skipped. */
export function collectDueTasks(
  treeNodes: readonly ReminderNode[],
  listBodies: readonly ReminderNode[],
  userId: string,
): DueTask[] {
  const merged = new Map(treeNodes.map((node) => [node.nodeId, node]));
  for (const body of listBodies) if (!merged.has(body.nodeId)) merged.set(body.nodeId, body);
  const protectedIds = extraProtectedNodeIds([...merged.values()]);
  const due: DueTask[] = [];
  for (const list of listBodies) {
    if (list.metadata['type'] !== 'todo' || protectedIds.has(list.nodeId)) continue;
    for (const task of parseTodoContent(list.content).tasks) {
      if (!isCalendarDate(task.dueDate) || !isOpen(task)) continue;
      const owner = task.assigneeUserId ?? list.ownerUserId;
      if (sameUser(owner, userId)) due.push({ nodeId: list.nodeId, task });
    }
  }
  return due;
}

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

function localDate(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

const KEY = 'reminders.notification.';

/** The title and body of a slot with its due tasks and its overdue ones. */
export function reminderTexts(
  due: readonly DueTask[],
  overdue: readonly DueTask[],
  showTaskNames: boolean,
  t: Translate,
): { title: string; body: string } {
  const title =
    due.length > 0 ? t(`${KEY}dueToday`, { count: due.length }) : t(`${KEY}overdueTitle`, { count: overdue.length });
  const both = due.length > 0 && overdue.length > 0;
  if (!showTaskNames) {
    return { title, body: both ? t(`${KEY}plusOverdue`, { count: overdue.length }) : t(`${KEY}clickToReview`) };
  }
  const names = [...due, ...overdue].map(({ task }) => task.text.trim() || t(`${KEY}untitledTask`));
  const shown = names.slice(0, 3).join(', ');
  const namesText = names.length > 3 ? t(`${KEY}andMore`, { shown, count: names.length - 3 }) : shown;
  return {
    title,
    body: both ? t(`${KEY}namesWithOverdueSuffix`, { names: namesText, count: overdue.length }) : namesText,
  };
}

/** One reminder for each of the next 14 days with something due; overdue tasks go into the first of them. */
export function planDueReminders(
  dueTasks: readonly DueTask[],
  prefs: ReminderPrefs,
  now: Date,
  t: Translate,
): PlannedReminder[] {
  if (!prefs.enabled || dueTasks.length === 0) return [];
  const plan: PlannedReminder[] = [];
  let first = false;
  for (let offset = 0; offset < REMINDER_HORIZON_DAYS; offset += 1) {
    const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, prefs.hour, prefs.minute, 0, 0);
    if (at.getTime() <= now.getTime()) continue;
    const slotDate = localDate(at);
    const due = dueTasks.filter(({ task }) => task.dueDate === slotDate);
    const overdue = first ? [] : dueTasks.filter(({ task }) => (task.dueDate ?? '') < slotDate);
    if (due.length === 0 && overdue.length === 0) continue;
    first = true;
    const lists = new Set([...due, ...overdue].map((entry) => entry.nodeId));
    plan.push({
      id: REMINDER_ID_BASE + offset,
      at,
      ...reminderTexts(due, overdue, prefs.showTaskNames, t),
      nodeId: lists.size === 1 ? [...lists][0]! : null,
    });
  }
  return plan;
}

/** What tells two plans apart: ids, times, texts and lists in order. */
export function planFingerprint(plan: readonly PlannedReminder[]): string {
  return JSON.stringify(plan.map((entry) => [entry.id, entry.at.getTime(), entry.title, entry.body, entry.nodeId]));
}
