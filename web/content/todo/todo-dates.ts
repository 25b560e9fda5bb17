// Due dates are local calendar days written YYYY-MM-DD; so comparing two of them as text compares the days.
import { isCalendarDate, type TodoTask } from '../formats/todo-content';
import { isClosed } from './todo-model';

export type DueKind = 'overdue' | 'today' | 'tomorrow' | 'later';

/** The picker offers no day before this year. */
export const FIRST_PICKER_YEAR = 1900;

const MS_PER_DAY = 86_400_000;

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

export function localDateText(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

export function tomorrowText(now: Date): string {
  return localDateText(addDays(now, 1));
}

/** The Monday after today; on a Monday, the one a week later. */
export function nextWeekText(now: Date): string {
  const daysToMonday = (8 - now.getDay()) % 7 || 7;
  return localDateText(addDays(now, daysToMonday));
}

export function dueKind(task: TodoTask, now: Date): DueKind | null {
  if (task.dueDate === undefined) return null;
  if (isClosed(task)) return 'later';
  const today = localDateText(now);
  if (task.dueDate < today) return 'overdue';
  if (task.dueDate === today) return 'today';
  if (task.dueDate === tomorrowText(now)) return 'tomorrow';
  return 'later';
}

function dateOfText(text: string): Date {
  const [year, month, day] = text.split('-').map(Number);
  const date = new Date(2000, (month ?? 1) - 1, day ?? 1);
  date.setFullYear(year ?? 2000);
  return date;
}

/** The abbreviated month and the day, with the year when it is not this year. */
export function shortDate(date: Date, locale: string, now: Date): string {
  const sameYear = date.getFullYear() === now.getFullYear();
  return new Intl.DateTimeFormat(locale, {
    month: 'short',
    day: 'numeric',
    ...(sameYear ? {} : { year: 'numeric' }),
  }).format(date);
}

export function shortDueDate(dueDate: string, locale: string, now: Date): string {
  return shortDate(dateOfText(dueDate), locale, now);
}

/** The date field's value (a UTC day) as a due date; null for no date or a year before 1900. */
export function pickedDueDate(value: string): string | null {
  if (!isCalendarDate(value)) return null;
  return Number(value.slice(0, 4)) >= FIRST_PICKER_YEAR ? value : null;
}

export type DayDistance =
  { readonly kind: 'days'; readonly days: number } | { readonly kind: 'date'; readonly date: Date };

/** How long ago a stored time stamp was, in whole local days; null when it cannot be read. */
export function dayDistance(stamp: string | undefined, now: Date): DayDistance | null {
  if (stamp === undefined) return null;
  const time = new Date(stamp);
  if (Number.isNaN(time.getTime())) return null;
  const startOf = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const days = Math.round((startOf(now) - startOf(time)) / MS_PER_DAY);
  return days >= 0 && days <= 6 ? { kind: 'days', days } : { kind: 'date', date: time };
}
