import { useState } from 'preact/hooks';

import type { TodoTask } from '../formats/todo-content';
import { DueDatePicker } from './due-date-picker';
import { ContextMenu, MoreIcon } from '../../ui';
import { TagEditor } from './tag-editor';
import { AssigneeSelect, GrowingTextArea, PrioritySelect, StatusSelect, type TaskFields } from './task-fields';
import { useTodoScreen } from './todo-context';
import { dueDateText, timeLabel } from './todo-labels';
import { assigneeChoices } from './todo-model';

const MENU_GAP_PX = 4;

/** Everything about one task, editable for a user who may edit the list. */
export function TaskDetails({ task, onClose }: { task: TodoTask; onClose: () => void }) {
  const { t, locale, editor, canEdit } = useTodoScreen();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const now = new Date();
  const created = timeLabel('created', task.createdAt, t, locale, now);
  const changed = timeLabel('changed', task.updatedAt, t, locale, now);
  const save = (fields: TaskFields) => editor.updateTask(task.id, fields, 'now');
  const headingId = `todo-details-${task.id}`;

  return (
    <div class="todo-details" aria-labelledby={headingId}>
      <div class="todo-details__header">
        <span id={headingId} class="todo-details__heading">
          {t('editor:todo.taskNumber', { number: task.number })}
          {created !== null && (
            <>
              {' · '}
              <span title={created.title}>{created.text}</span>
            </>
          )}
          {changed !== null && (
            <>
              {' · '}
              <span title={changed.title}>{changed.text}</span>
            </>
          )}
        </span>
        {canEdit && (
          <button
            type="button"
            class="todo-icon-button"
            aria-label={t('editor:todo.taskActions')}
            title={t('editor:todo.taskActions')}
            onClick={(event) => {
              const rect = event.currentTarget.getBoundingClientRect();
              setMenu({ x: rect.left, y: rect.bottom + MENU_GAP_PX });
            }}
          >
            <MoreIcon />
          </button>
        )}
        <button type="button" class="btn-secondary todo-details__done" onClick={onClose}>
          {t('editor:todo.detailsDone')}
        </button>
      </div>
      {menu !== null && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          ariaLabel={t('editor:todo.taskActions')}
          entries={[
            {
              label: t('editor:todo.duplicate'),
              onSelect: () => {
                onClose();
                editor.duplicateTask(task.id);
              },
            },
            { separator: true },
            {
              label: t('tasks.menu.deleteTask'),
              destructive: true,
              onSelect: () => {
                onClose();
                editor.deleteTask(task.id);
              },
            },
          ]}
        />
      )}
      {canEdit ? (
        <GrowingTextArea
          class="todo-details__title"
          value={task.text}
          aria-label={t('editor:todo.composer.title')}
          placeholder={t('editor:todo.untitled')}
          onInput={(event) => editor.updateTask(task.id, { text: event.currentTarget.value }, 'later')}
        />
      ) : (
        <p class="todo-details__title">{task.text === '' ? t('editor:todo.untitled') : task.text}</p>
      )}
      <h4 class="todo-details__section">{t('editor:todo.notes')}</h4>
      {canEdit ? (
        <GrowingTextArea
          class="todo-details__notes"
          minRows={3}
          value={task.description ?? ''}
          aria-label={t('editor:todo.notes')}
          placeholder={t('editor:todo.descriptionPlaceholder')}
          onInput={(event) => editor.updateTask(task.id, { description: event.currentTarget.value }, 'later')}
          onBlur={(event) => save({ description: event.currentTarget.value })}
        />
      ) : (
        <p class="todo-details__notes">{task.description ?? '—'}</p>
      )}
      <div class="todo-details__row">
        <span>{t('editor:todo.dueDate')}</span>
        <span>{task.dueDate ? dueDateText(task.dueDate, t, locale, now) : t('tasks.noDueDate')}</span>
      </div>
      {canEdit && <DueDatePicker value={task.dueDate} onPick={(dueDate) => save({ dueDate })} />}
      <div class="todo-details__row">
        <span>{t('editor:todo.priorityLabel')}</span>
        <PrioritySelect task={task} onPick={save} disabled={!canEdit} />
      </div>
      <div class="todo-details__row">
        <span>{t('editor:todo.statusLabel')}</span>
        <StatusSelect task={task} onPick={save} disabled={!canEdit} />
      </div>
      <AssigneeRow task={task} onPick={save} disabled={!canEdit} />
      <h4 class="todo-details__section">{t('editor:todo.tags.label')}</h4>
      {canEdit ? (
        <TagEditor tags={task.tags ?? []} onChange={(tags) => save({ tags })} />
      ) : (
        <p>{task.tags?.length ? task.tags.map((tag) => `#${tag}`).join(' ') : '—'}</p>
      )}
    </div>
  );
}

function AssigneeRow(props: { task: TodoTask; onPick: (fields: TaskFields) => void; disabled: boolean }) {
  const { t, editor, state } = useTodoScreen();
  if (assigneeChoices(props.task, editor.user(), state.participants) === null) return null;
  return (
    <div class="todo-details__row">
      <span>{t('editor:todo.assignee.label')}</span>
      <AssigneeSelect {...props} />
    </div>
  );
}
