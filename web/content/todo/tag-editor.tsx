import { useState } from 'preact/hooks';

import { MAX_TAG_LENGTH, normalizeTags } from '../formats/todo-content';
import { useTodoScreen } from './todo-context';

export interface TagEditorProps {
  readonly tags: readonly string[];
  readonly onChange: (tags: string[]) => void;
}

// One more than a tag may hold, so a typed "#" in front still fits.
const INPUT_MAX_LENGTH = MAX_TAG_LENGTH + 1;

/** The tags of one task as chips, an input that adds typed ones, and the list's other tags to pick. */
export function TagEditor({ tags, onChange }: TagEditorProps) {
  const { t, view } = useTodoScreen();
  const [typed, setTyped] = useState('');
  const change = (next: readonly string[]) => onChange(normalizeTags(next));
  const prefix = typed.trim().replace(/^#+/u, '').toLowerCase();
  const own = new Set(tags.map((tag) => tag.toLowerCase()));
  const offered = view.tags.filter((tag) => !own.has(tag.toLowerCase()) && tag.toLowerCase().startsWith(prefix));

  const add = (text: string) => {
    const tag = text.trim().replace(/^#+/u, '');
    setTyped('');
    if (tag !== '') change([...tags, tag]);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    if ((event.key === 'Enter' || event.key === ',' || event.key === ' ') && typed.trim() !== '') {
      event.preventDefault();
      add(typed);
    } else if (event.key === 'Enter') {
      event.preventDefault();
    } else if (event.key === 'Backspace' && typed === '' && tags.length > 0) {
      event.preventDefault();
      change(tags.slice(0, -1));
    }
  };

  return (
    <div class="todo-tag-editor">
      <div class="todo-tag-editor__chips">
        {tags.map((tag) => (
          <span key={tag} class="todo-chip">
            #{tag}
            <button
              type="button"
              class="todo-chip__remove"
              aria-label={t('editor:todo.tags.remove', { tag })}
              onClick={() => change(tags.filter((own) => own !== tag))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          class="todo-tag-editor__input"
          value={typed}
          maxLength={INPUT_MAX_LENGTH}
          placeholder={t('editor:todo.tags.add')}
          aria-label={t('editor:todo.tags.add')}
          onInput={(event) => setTyped(event.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      {offered.length > 0 && (
        <div class="todo-tag-editor__offered">
          {offered.map((tag) => (
            <button key={tag} type="button" class="todo-tag-button" onClick={() => add(tag)}>
              #{tag}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
