// The words and marks the list screen shows for a task's date, priority, tags and times.
import type { TodoPriority, TodoTask } from '../formats/todo-content';
import { dayDistance, dueKind, type DueKind, localDateText, shortDate, shortDueDate, tomorrowText } from './todo-dates';

export type TranslateText = (key: string, values?: Readonly<Record<string, unknown>>) => string;

export const PRIORITY_MARKS: Readonly<Record<TodoPriority, string>> = { high: '!!!', medium: '!!', low: '!' };

export interface DueLabel {
  readonly kind: DueKind;
  readonly text: string;
}

export function dueLabel(task: TodoTask, t: TranslateText, locale: string, now: Date): DueLabel | null {
  const kind = dueKind(task, now);
  if (kind === null || task.dueDate === undefined) return null;
  const date = shortDueDate(task.dueDate, locale, now);
  switch (kind) {
    case 'overdue':
      return { kind, text: t('editor:todo.overdueSince', { date }) };
    case 'today':
      return { kind, text: t('editor:todo.dueToday') };
    case 'tomorrow':
      return { kind, text: t('editor:todo.dueTomorrow') };
    case 'later':
      return { kind, text: date };
  }
}

/** "Today", "Tomorrow" or the short date of a due date, whether or not the task is closed. */
export function dueDateText(dueDate: string, t: TranslateText, locale: string, now: Date): string {
  if (dueDate === localDateText(now)) return t('editor:todo.dueToday');
  if (dueDate === tomorrowText(now)) return t('editor:todo.dueTomorrow');
  return shortDueDate(dueDate, locale, now);
}

/** "Tags", "#a #b", or "#a +2" for more than two. */
export function tagsButtonText(tags: readonly string[], t: TranslateText): string {
  if (tags.length === 0) return t('editor:todo.tags.label');
  if (tags.length <= 2) return tags.map((tag) => `#${tag}`).join(' ');
  return `#${tags[0]} +${tags.length - 1}`;
}

export type TimeLabelKind = 'created' | 'changed';

export function timeLabel(kind: TimeLabelKind, stamp: string | undefined, t: TranslateText, locale: string, now: Date) {
  const distance = dayDistance(stamp, now);
  if (distance === null || stamp === undefined) return null;
  const full = new Intl.DateTimeFormat(locale, { dateStyle: 'full', timeStyle: 'short' }).format(new Date(stamp));
  if (distance.kind === 'date') {
    return { text: t(`editor:todo.${kind}On`, { date: shortDate(distance.date, locale, now) }), title: full };
  }
  if (distance.days === 0) return { text: t(`editor:todo.${kind}Today`), title: full };
  if (distance.days === 1) return { text: t(`editor:todo.${kind}Yesterday`), title: full };
  return { text: t(`editor:todo.${kind}DaysAgo`, { count: distance.days }), title: full };
}
