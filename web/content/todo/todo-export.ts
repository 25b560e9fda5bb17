// The plain-text form of a list, as printing shows it.
import { taskStatus, type TodoContent, type TodoTask } from '../formats/todo-content';

const INDENT = '    ';

function suffix(task: TodoTask): string {
  const parts: string[] = [];
  const status = taskStatus(task);
  if (status !== 'not_started') parts.push(status.replace(/_/gu, ' '));
  if (task.priority !== undefined) parts.push(task.priority);
  if (task.dueDate !== undefined) parts.push(`due ${task.dueDate}`);
  if (task.assigneeUsername !== undefined) parts.push(`@${task.assigneeUsername}`);
  if (task.tags !== undefined && task.tags.length > 0) parts.push(task.tags.map((tag) => `#${tag}`).join(' '));
  return parts.length > 0 ? ` (${parts.join(', ')})` : '';
}

function taskLines(task: TodoTask): string {
  const line = `#${task.number} ${task.completed ? '[x]' : '[ ]'} ${task.text}${suffix(task)}`;
  if (task.description === undefined || task.description === '') return line;
  return `${line}\n${INDENT}${task.description.replace(/\n/gu, `\n${INDENT}`)}`;
}

/** Every task in list order under the title; `untitled` stands in for a blank title. */
export function todoExportText(title: string, list: TodoContent, untitled: string): string {
  const heading = title.trim() === '' ? untitled : title.trim();
  if (list.tasks.length === 0) return heading;
  return `${heading}\n\n${list.tasks.map(taskLines).join('\n')}`;
}
