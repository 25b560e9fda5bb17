import { useRef, useState } from 'preact/hooks';

import { MAX_TAG_LENGTH } from '../formats/todo-content';
import { AnchoredPopover } from '../../ui';
import { useTodoScreen } from './todo-context';

const INPUT_MAX_LENGTH = MAX_TAG_LENGTH + 1;

function RenameTagLine({ tag }: { tag: string }) {
  const { t, editor } = useTodoScreen();
  const input = useRef<HTMLInputElement>(null);
  const commit = () => {
    const field = input.current;
    if (field === null) return;
    const name = field.value.replace(/^#+/u, '').trim();
    if (name !== '' && name !== tag) editor.renameTag(tag, name);
    else field.value = tag;
  };
  return (
    <div class="todo-tag-line">
      <span aria-hidden="true">#</span>
      <input
        ref={input}
        defaultValue={tag}
        maxLength={INPUT_MAX_LENGTH}
        aria-label={t('editor:todo.tags.renameLabel', { tag })}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.isComposing) return;
          if (event.key === 'Enter') {
            event.preventDefault();
            event.currentTarget.blur();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            event.currentTarget.value = tag;
          }
        }}
      />
      <button
        type="button"
        class="todo-icon-button"
        aria-label={t('editor:todo.tags.delete', { tag })}
        title={t('editor:todo.tags.delete', { tag })}
        onClick={() => editor.removeTag(tag)}
      >
        ×
      </button>
    </div>
  );
}

/** One chip per tag of the list to filter by, the match switch, and for an editor the Edit tags popover. */
export function TagFilterBar() {
  const { t, view, editor, canEdit } = useTodoScreen();
  const [editButton, setEditButton] = useState<HTMLButtonElement | null>(null);
  const [editing, setEditing] = useState(false);
  const active = new Set(view.activeTags.map((tag) => tag.toLowerCase()));
  return (
    <div class="todo-tag-filter" role="group" aria-label={t('editor:todo.tags.filterLabel')}>
      {view.tags.map((tag) => (
        <button
          key={tag}
          type="button"
          class="todo-chip todo-chip--filter"
          aria-pressed={active.has(tag.toLowerCase())}
          onClick={() => editor.toggleTagFilter(tag)}
        >
          #{tag}
        </button>
      ))}
      {view.activeTags.length >= 2 && (
        <div class="todo-match" role="radiogroup" aria-label={t('editor:todo.tags.matchLabel')}>
          {(['any', 'all'] as const).map((mode) => (
            <label key={mode} class="todo-match__option">
              <input
                type="radio"
                name="todo-tag-match"
                checked={view.match === mode}
                onChange={() => editor.changeTagFilter(view.activeTags, mode)}
              />
              {t(`editor:todo.tags.match.${mode}`)}
            </label>
          ))}
        </div>
      )}
      {view.activeTags.length > 0 && (
        <button type="button" class="todo-link" onClick={() => editor.changeTagFilter([], view.match)}>
          {t('editor:todo.tags.clearFilter')}
        </button>
      )}
      {canEdit && (
        <button type="button" ref={setEditButton} class="todo-link" onClick={() => setEditing(!editing)}>
          {t('editor:todo.tags.manage')}
        </button>
      )}
      {canEdit && editing && (
        <AnchoredPopover anchor={editButton} onClose={() => setEditing(false)} ariaLabel={t('editor:todo.tags.manage')}>
          <div class="todo-edit-tags">
            <h3 class="todo-popover-heading">{t('editor:todo.tags.manage')}</h3>
            {view.tags.map((tag) => (
              <RenameTagLine key={tag} tag={tag} />
            ))}
          </div>
        </AnchoredPopover>
      )}
    </div>
  );
}
