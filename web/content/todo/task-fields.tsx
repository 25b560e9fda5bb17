// The controls a task's card and its details share: priority, status and assignee lists, and a growing text area.
import type { TextareaHTMLAttributes } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

import { taskStatus, TODO_PRIORITIES, TODO_STATUSES, type TodoStatus, type TodoTask } from '../formats/todo-content';
import { useTodoScreen } from './todo-context';
import { assigneeChoices, assignedToUser } from './todo-model';
import { PRIORITY_MARKS } from './todo-labels';

export type TaskFields = Partial<TodoTask>;

const PICKABLE_STATUSES: readonly TodoStatus[] = ['not_started', 'in_progress', 'on_hold', 'cancelled'];

export function PrioritySelect(props: { task: TodoTask; onPick: (fields: TaskFields) => void; disabled?: boolean }) {
  const { t } = useTodoScreen();
  const { task } = props;
  return (
    <select
      class={`todo-select${task.priority ? ' is-active' : ''}`}
      aria-label={t('editor:todo.priorityLabel')}
      title={t('editor:todo.priorityLabel')}
      disabled={props.disabled}
      value={task.priority ?? ''}
      onChange={(event) => {
        const value = event.currentTarget.value;
        props.onPick({ priority: TODO_PRIORITIES.find((priority) => priority === value) });
      }}
    >
      <option value="">{task.priority ? t('editor:todo.priority.none') : t('editor:todo.priorityLabel')}</option>
      {TODO_PRIORITIES.slice()
        .reverse()
        .map((priority) => (
          <option key={priority} value={priority}>
            {`${PRIORITY_MARKS[priority]} ${t(`editor:todo.priority.${priority}`)}`}
          </option>
        ))}
    </select>
  );
}

export function StatusSelect(props: { task: TodoTask; onPick: (fields: TaskFields) => void; disabled?: boolean }) {
  const { t } = useTodoScreen();
  const status = taskStatus(props.task);
  return (
    <select
      class={`todo-select${status !== 'not_started' ? ' is-active' : ''}`}
      aria-label={t('editor:todo.statusLabel')}
      title={t('editor:todo.statusLabel')}
      disabled={props.disabled}
      value={status}
      onChange={(event) => {
        const value = event.currentTarget.value;
        const chosen = TODO_STATUSES.find((option) => option === value);
        if (chosen !== undefined) props.onPick({ status: chosen, completed: false });
      }}
    >
      {status === 'done' && (
        <option value="done" disabled>
          {t('editor:todo.status.done')}
        </option>
      )}
      {PICKABLE_STATUSES.map((one) => (
        <option key={one} value={one}>
          {one === 'not_started' && status === 'not_started'
            ? t('editor:todo.statusLabel')
            : t(`editor:todo.status.${one}`)}
        </option>
      ))}
    </select>
  );
}

const SHORT_ID_LENGTH = 8;

/** Shown only when there is somebody else to assign the task to. */
export function AssigneeSelect(props: { task: TodoTask; onPick: (fields: TaskFields) => void; disabled?: boolean }) {
  const { t, editor, state } = useTodoScreen();
  const user = editor.user();
  const choices = assigneeChoices(props.task, user, state.participants);
  if (choices === null || user === null) return null;
  const elsewhere = !assignedToUser(props.task, user.id);
  const value = props.task.assigneeUserId ?? user.id;
  const label = (choice: (typeof choices)[number]) => {
    if (choice.kind === 'me')
      return choice.username
        ? t('editor:todo.assignee.meWithName', { name: choice.username })
        : t('editor:todo.assignee.me');
    return choice.username || choice.userId.slice(0, SHORT_ID_LENGTH);
  };
  return (
    <select
      class={`todo-select${elsewhere ? ' is-active' : ''}`}
      aria-label={t('editor:todo.assignee.label')}
      title={t('editor:todo.assignee.label')}
      disabled={props.disabled}
      value={value}
      onChange={(event) => {
        const picked = choices.find((choice) => choice.userId === event.currentTarget.value);
        if (picked === undefined || picked.kind === 'absent') return;
        props.onPick({ assigneeUserId: picked.userId, assigneeUsername: picked.username });
      }}
    >
      {choices.map((choice) => (
        <option key={choice.userId} value={choice.userId} disabled={choice.kind === 'absent'}>
          {label(choice)}
        </option>
      ))}
    </select>
  );
}

/** A text area that grows with its text, keeping the scroll position of whatever scrolls around it. */
export function GrowingTextArea(
  props: Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'ref' | 'value'> & {
    value: string;
    minRows?: number;
    areaRef?: (element: HTMLTextAreaElement | null) => void;
  },
) {
  const { minRows = 1, areaRef, ...rest } = props;
  const area = useRef<HTMLTextAreaElement | null>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (element === null) return;
    const scroller = element.closest('.mac-popover__body');
    const kept = scroller?.scrollTop ?? 0;
    element.style.height = 'auto';
    element.style.height = `${element.scrollHeight}px`;
    if (scroller) scroller.scrollTop = kept;
  }, [props.value]);
  return (
    <textarea
      {...rest}
      rows={minRows}
      ref={(element) => {
        area.current = element;
        areaRef?.(element);
      }}
    />
  );
}
