import { useState } from 'preact/hooks';

import { taskStatus, type TodoTask } from '../formats/todo-content';
import { AnchoredPopover, ContextMenu, GripIcon, InfoIcon, type MenuEntry, MoreIcon } from '../../ui';
import { TaskCard } from './task-card';
import { TaskDetails } from './task-details';
import { useTodoScreen, type TodoScreen } from './todo-context';
import { dueLabel, PRIORITY_MARKS } from './todo-labels';
import { isClosed } from './todo-model';

const ROW_MENU_WIDTH_PX = 200;
const MENU_GAP_PX = 4;

export interface RowDrag {
  readonly dragged: string | null;
  readonly target: string | null;
  readonly start: (id: string) => void;
  readonly over: (id: string | null) => void;
  readonly end: () => void;
}

export interface TaskRowProps {
  readonly task: TodoTask;
  /** The shown list that holds the row (open or closed), for the move items. */
  readonly shown: readonly TodoTask[];
  readonly drag: RowDrag;
  readonly leaving?: boolean;
}

function isModEnter(event: KeyboardEvent): boolean {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey);
}

function neighbours(screen: TodoScreen, id: string) {
  const order = screen.view.navigation;
  const at = order.findIndex((task) => task.id === id);
  return { previous: at > 0 ? order[at - 1] : undefined, next: at >= 0 ? order[at + 1] : undefined };
}

function TitlePrefix({ task }: { task: TodoTask }) {
  const { t, view } = useTodoScreen();
  if (!view.prefs.showNumbers && task.priority === undefined) return null;
  return (
    <span class="todo-prefix">
      {view.prefs.showNumbers && <span class="todo-prefix__number">#{task.number}</span>}
      {task.priority !== undefined && (
        <span class={`todo-prefix__priority is-${task.priority}`}>
          <span aria-hidden="true">{PRIORITY_MARKS[task.priority]}</span>
          <span class="visually-hidden">
            {t('tasks.priorityAria', { priority: t(`editor:todo.priority.${task.priority}`) })}
          </span>
        </span>
      )}
    </span>
  );
}

function CheckControl({ task }: { task: TodoTask }) {
  const { t, editor, canEdit, focusTitle } = useTodoScreen();
  if (!canEdit) {
    return <span class={`todo-check is-fixed${task.completed ? ' is-checked' : ''}`} aria-hidden="true" />;
  }
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={task.completed}
      class={`todo-check${task.completed ? ' is-checked' : ''}`}
      aria-label={t(task.completed ? 'editor:todo.markOpen' : 'editor:todo.markDone', { number: task.number })}
      onClick={() => {
        editor.toggleTask(task.id);
        focusTitle(task.id);
      }}
    />
  );
}

function MetaLine({ task, onClick }: { task: TodoTask; onClick: () => void }) {
  const { t, locale, view, editor } = useTodoScreen();
  const items = [];
  const due = dueLabel(task, t, locale, new Date());
  if (due !== null) items.push(<span class={`todo-due is-${due.kind}`}>{due.text}</span>);
  const status = taskStatus(task);
  if (status === 'in_progress' || status === 'on_hold' || status === 'cancelled') {
    items.push(<span>{t(`editor:todo.status.${status}`)}</span>);
  }
  const user = editor.user();
  if (
    view.prefs.rowAssignee &&
    user !== null &&
    task.assigneeUsername &&
    task.assigneeUserId !== undefined &&
    task.assigneeUserId !== user.id
  ) {
    items.push(<span>@{task.assigneeUsername}</span>);
  }
  if (view.prefs.rowTags && task.tags !== undefined && task.tags.length > 0) {
    items.push(
      <span class="todo-meta__tags">
        {task.tags.map((tag) => (
          <button
            key={tag}
            type="button"
            tabIndex={-1}
            class="todo-tag-button"
            onClick={(event) => {
              event.stopPropagation();
              editor.toggleTagFilter(tag);
            }}
          >
            #{tag}
          </button>
        ))}
      </span>,
    );
  }
  const firstLine = task.description?.split('\n').find((line) => line.trim() !== '');
  if (view.prefs.rowNotes && firstLine !== undefined)
    items.push(<span class="todo-meta__notes">{firstLine.trim()}</span>);
  if (items.length === 0) return null;
  return (
    <div class="todo-meta" onClick={onClick}>
      {items.map((item, index) => (
        <>
          {index > 0 && (
            <span class="todo-meta__dot" aria-hidden="true">
              ·
            </span>
          )}
          {item}
        </>
      ))}
    </div>
  );
}

export function TaskRow({ task, shown, drag, leaving = false }: TaskRowProps) {
  const screen = useTodoScreen();
  const { t, editor, state, view, canEdit, registerTitle, focusTitle, focusNewTask } = screen;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [infoButton, setInfoButton] = useState<HTMLButtonElement | null>(null);
  const closed = isClosed(task) && !state.completing.has(task.id);
  const editing = canEdit && state.editing?.id === task.id && !leaving;

  const openDetails = () => {
    setDetailsOpen(true);
    void editor.loadParticipants();
  };

  const onButtonKeyDown = (event: KeyboardEvent) => {
    if (!canEdit || event.isComposing) return;
    const { previous, next } = neighbours(screen, task.id);
    if (isModEnter(event)) {
      event.preventDefault();
      editor.toggleTask(task.id);
      focusTitle(task.id);
    } else if (event.key === 'ArrowUp' && previous !== undefined) {
      event.preventDefault();
      focusTitle(previous.id);
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      if (next !== undefined) focusTitle(next.id);
      else focusNewTask();
    } else if (event.key === 'Backspace' || event.key === 'Delete') {
      event.preventDefault();
      editor.deleteTask(task.id);
      const goTo = next ?? previous;
      if (goTo !== undefined) focusTitle(goTo.id);
    }
  };

  const onTitleKeyDown = (event: KeyboardEvent, field: HTMLTextAreaElement): boolean => {
    const { previous, next } = neighbours(screen, task.id);
    const editNeighbour = (other: TodoTask | undefined) => {
      if (other === undefined) return false;
      event.preventDefault();
      editor.finishEditing(task.id, 'later');
      editor.startEditing(other.id);
      focusTitle(other.id);
      return true;
    };
    if (isModEnter(event)) {
      event.preventDefault();
      editor.finishEditing(task.id, 'now');
      editor.toggleTask(task.id);
      focusTitle(task.id);
      return true;
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      if (field.value.trim() === '') {
        editor.finishEditing(task.id, 'now');
        return true;
      }
      const inserted = editor.insertTaskAfter(task.id);
      if (inserted !== null) focusTitle(inserted);
      return true;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      editor.cancelEditing(task.id);
      focusTitle(task.id);
      return true;
    }
    if (event.key === 'Backspace' && field.value === '') {
      event.preventDefault();
      editor.finishEditing(task.id, 'now');
      if (previous !== undefined) {
        editor.startEditing(previous.id);
        focusTitle(previous.id);
      } else {
        focusNewTask();
      }
      return true;
    }
    if (event.key === 'ArrowUp' && field.selectionStart === 0 && field.selectionEnd === 0)
      return editNeighbour(previous);
    const end = field.value.length;
    if (event.key === 'ArrowDown' && field.selectionStart === end && field.selectionEnd === end)
      return editNeighbour(next);
    return false;
  };

  const rowMenu = (): MenuEntry[] => {
    const entries: MenuEntry[] = [
      { label: t('tasks.menu.showDetails'), onSelect: openDetails },
      {
        label: t('tasks.menu.copyText'),
        disabled: task.text === '',
        onSelect: () => void editor.copyTaskText(task.id),
      },
    ];
    if (!canEdit) return entries;
    entries.push({ label: t('editor:todo.duplicate'), onSelect: () => editor.duplicateTask(task.id) });
    const at = shown.findIndex((one) => one.id === task.id);
    if (view.canReorder && at >= 0 && shown.length > 1) {
      const first = at === 0;
      const last = at === shown.length - 1;
      entries.push(
        { separator: true },
        { label: t('tasks.menu.moveUp'), disabled: first, onSelect: () => editor.moveTask(task.id, 'up', shown) },
        { label: t('tasks.menu.moveDown'), disabled: last, onSelect: () => editor.moveTask(task.id, 'down', shown) },
        { label: t('tasks.menu.moveToTop'), disabled: first, onSelect: () => editor.moveTask(task.id, 'top', shown) },
        {
          label: t('tasks.menu.moveToBottom'),
          disabled: last,
          onSelect: () => editor.moveTask(task.id, 'bottom', shown),
        },
      );
    }
    entries.push(
      { separator: true },
      { label: t('tasks.menu.deleteTask'), destructive: true, onSelect: () => editor.deleteTask(task.id) },
    );
    return entries;
  };

  const classes = ['todo-row'];
  if (closed) classes.push('is-closed');
  if (drag.dragged === task.id) classes.push('is-dragging');
  if (drag.target === task.id && drag.dragged !== task.id) classes.push('is-drop-target');
  if (detailsOpen || menu !== null) classes.push('is-active');
  if (leaving) classes.push('is-leaving');

  const infoButtonElement = (
    <button
      type="button"
      ref={setInfoButton}
      class="todo-icon-button todo-row__info"
      aria-label={t('editor:todo.taskDetails')}
      title={t('editor:todo.taskDetails')}
      onClick={() => (detailsOpen ? setDetailsOpen(false) : openDetails())}
    >
      <InfoIcon />
    </button>
  );
  const grip = view.canReorder ? (
    <span
      class="todo-grip"
      draggable={!editing}
      aria-hidden="true"
      onDragStart={(event) => {
        event.dataTransfer?.setData('text/plain', task.id);
        if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
        drag.start(task.id);
      }}
      onDragEnd={drag.end}
    >
      <GripIcon />
    </span>
  ) : null;

  return (
    <li
      class={classes.join(' ')}
      aria-hidden={leaving ? 'true' : undefined}
      inert={leaving}
      data-task-id={task.id}
      onContextMenu={(event) => {
        if (leaving) return;
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
      }}
      onDragOver={(event) => {
        if (drag.dragged === null) return;
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
        if (drag.target !== task.id) drag.over(task.id);
      }}
      onDrop={(event) => {
        if (drag.dragged === null) return;
        event.preventDefault();
        event.stopPropagation();
        const dragged = event.dataTransfer?.getData('text/plain') || drag.dragged;
        drag.end();
        editor.moveTaskOnto(dragged, task.id);
      }}
    >
      {editing ? (
        <TaskCard
          task={task}
          closed={closed}
          onChange={(fields, when) => editor.updateTask(task.id, fields, when)}
          onTitleKeyDown={onTitleKeyDown}
          onLeave={() => editor.finishEditing(task.id, 'now')}
          onOpenDetails={openDetails}
          titlePlaceholder={t('editor:todo.untitled')}
          titleLabel={t('editor:todo.composer.title')}
          titleRef={(element) => registerTitle(task.id, element)}
          prefix={<TitlePrefix task={task} />}
          leading={
            <>
              {grip ?? (view.canReorder ? null : <span class="todo-grip-space" />)}
              <CheckControl task={task} />
            </>
          }
          trailing={infoButtonElement}
        />
      ) : (
        <div class="todo-row__body">
          {grip}
          <CheckControl task={task} />
          <div class="todo-row__main">
            <button
              type="button"
              class="todo-row__title"
              ref={(element) => registerTitle(task.id, element)}
              disabled={!canEdit}
              onClick={() => editor.startEditing(task.id)}
              onKeyDown={onButtonKeyDown}
            >
              <TitlePrefix task={task} />
              {task.text === '' ? <em class="todo-untitled">{t('editor:todo.untitled')}</em> : task.text}
            </button>
            <MetaLine task={task} onClick={() => (canEdit ? editor.startEditing(task.id) : openDetails())} />
          </div>
          {infoButtonElement}
          <button
            type="button"
            class="todo-icon-button"
            aria-label={t('editor:todo.taskActions')}
            title={t('editor:todo.taskActions')}
            onClick={(event) => {
              const rect = event.currentTarget.getBoundingClientRect();
              setMenu({ x: rect.right - ROW_MENU_WIDTH_PX, y: rect.bottom + MENU_GAP_PX });
            }}
          >
            <MoreIcon />
          </button>
        </div>
      )}
      {menu !== null && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          entries={rowMenu()}
          onClose={() => setMenu(null)}
          ariaLabel={t('editor:todo.taskActions')}
        />
      )}
      {detailsOpen && (
        <AnchoredPopover
          anchor={infoButton}
          placement="left"
          focusOnOpen
          ariaLabel={t('editor:todo.taskDetails')}
          onClose={() => setDetailsOpen(false)}
        >
          <TaskDetails task={task} onClose={() => setDetailsOpen(false)} />
        </AnchoredPopover>
      )}
    </li>
  );
}
