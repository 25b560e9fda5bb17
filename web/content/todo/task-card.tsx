// The editing card of a task: the title with its tag typing, the notes, and the property controls. The row shows
// it while a title is edited; the composer shows it for a task not yet added.
import type { ComponentChildren, TargetedEvent, TargetedKeyboardEvent } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { normalizeTags, type TodoTask } from '../formats/todo-content';
import { AnchoredPopover, CONTEXT_MENU_SELECTOR, InfoIcon } from '../../ui';
import { DueDatePicker } from './due-date-picker';
import { TagEditor } from './tag-editor';
import { AssigneeSelect, GrowingTextArea, PrioritySelect, StatusSelect, type TaskFields } from './task-fields';
import { useTodoScreen } from './todo-context';
import type { SaveWhen } from './todo-editor-controller';
import { dueDateText, tagsButtonText } from './todo-labels';
import { applySuggestion, partialTagAt, tagSuggestions, takeFinishedTags } from './todo-model';

/** Whether an element belongs to a card even though it is drawn elsewhere: its popovers and any open menu. */
function insideCard(card: HTMLElement | null, target: EventTarget | null): boolean {
  if (!(target instanceof Node) || card === null) return true;
  if (card.contains(target)) return true;
  return target instanceof Element && target.closest(`.mac-popover, ${CONTEXT_MENU_SELECTOR}`) !== null;
}

export interface TaskCardProps {
  readonly task: TodoTask;
  readonly onChange: (fields: TaskFields, when: SaveWhen) => void;
  /** The keys of the title the list handles itself (moving between tasks, adding); true when it took the key. */
  readonly onTitleKeyDown: (event: KeyboardEvent, field: HTMLTextAreaElement) => boolean;
  readonly onTitlePaste?: (event: ClipboardEvent) => void;
  /** A press or focus outside the card. */
  readonly onLeave: () => void;
  readonly onOpenDetails?: () => void;
  readonly titlePlaceholder: string;
  readonly titleLabel: string;
  readonly closed?: boolean;
  readonly prefix?: ComponentChildren;
  readonly leading: ComponentChildren;
  readonly trailing: ComponentChildren;
  readonly titleRef?: (element: HTMLTextAreaElement | null) => void;
  readonly className?: string;
}

export function TaskCard(props: TaskCardProps) {
  const { t, locale, view } = useTodoScreen();
  const { task } = props;
  const card = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLTextAreaElement | null>(null);
  const notes = useRef<HTMLTextAreaElement | null>(null);
  const [caret, setCaret] = useState<number | null>(null);
  const [hideSuggestions, setHideSuggestions] = useState(false);
  const [pendingCaret, setPendingCaret] = useState<number | null>(null);
  const [popover, setPopover] = useState<'due' | 'tags' | null>(null);
  const [dueButton, setDueButton] = useState<HTMLButtonElement | null>(null);
  const [tagsButton, setTagsButton] = useState<HTMLButtonElement | null>(null);
  const [notesOverflow, setNotesOverflow] = useState(false);
  const latestLeave = useRef(props.onLeave);
  latestLeave.current = props.onLeave;

  useEffect(() => {
    title.current?.focus();
  }, []);

  // Leaving the card: a press that starts outside it, or the focus moving out.
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (!insideCard(card.current, event.target)) latestLeave.current();
    };
    const onFocus = (event: FocusEvent) => {
      if (!insideCard(card.current, event.target)) latestLeave.current();
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('focusin', onFocus, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('focusin', onFocus, true);
    };
  }, []);

  useLayoutEffect(() => {
    if (pendingCaret === null || title.current === null) return;
    title.current.setSelectionRange(pendingCaret, pendingCaret);
    setCaret(pendingCaret);
    setPendingCaret(null);
  }, [pendingCaret]);

  useLayoutEffect(() => {
    const area = notes.current;
    if (area === null) return;
    const box = area.parentElement;
    setNotesOverflow(box !== null && area.scrollHeight > box.clientHeight + 1);
  }, [task.description]);

  const partial = caret === null || hideSuggestions ? null : partialTagAt(task.text, caret);
  const suggestions = partial === null ? [] : tagSuggestions(partial, view.tags, task);

  const addTags = (tags: readonly string[]) => normalizeTags([...(task.tags ?? []), ...tags]);

  const onTitleInput = (event: TargetedEvent<HTMLTextAreaElement>) => {
    const field = event.currentTarget;
    const at = field.selectionStart ?? field.value.length;
    setHideSuggestions(false);
    const finished = takeFinishedTags(field.value, at);
    if (finished === null) {
      setCaret(at);
      props.onChange({ text: field.value }, 'later');
      return;
    }
    props.onChange({ text: finished.text, tags: addTags(finished.tags) }, 'later');
    setPendingCaret(finished.caret);
  };

  const takeSuggestion = (tag: string) => {
    if (partial === null || caret === null) return;
    const taken = applySuggestion(task.text, caret, partial, tag);
    props.onChange({ text: taken.text, tags: addTags(taken.tags) }, 'later');
    setPendingCaret(taken.caret);
  };

  const onTitleKeyDown = (event: TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.isComposing) return;
    const field = event.currentTarget;
    if (event.key === 'Tab' && !event.shiftKey && suggestions[0] !== undefined) {
      event.preventDefault();
      takeSuggestion(suggestions[0]);
      return;
    }
    if (event.key === 'Escape' && suggestions.length > 0) {
      event.preventDefault();
      event.stopPropagation();
      setHideSuggestions(true);
      return;
    }
    if (props.onTitleKeyDown(event, field)) return;
    if (event.key === 'Enter' && !event.shiftKey) event.preventDefault();
  };

  const refocusTitle = () => requestAnimationFrame(() => title.current?.focus());
  const pick = (fields: TaskFields) => {
    props.onChange(fields, 'now');
    refocusTitle();
  };
  const tags = task.tags ?? [];

  return (
    <div
      ref={card}
      class={`todo-card${props.closed ? ' is-closed' : ''}${props.className ? ` ${props.className}` : ''}`}
    >
      <div class="todo-card__line">
        {props.leading}
        {props.prefix}
        <GrowingTextArea
          areaRef={(element) => {
            title.current = element;
            props.titleRef?.(element);
          }}
          class="todo-card__title"
          value={task.text}
          placeholder={props.titlePlaceholder}
          aria-label={props.titleLabel}
          onInput={onTitleInput}
          onKeyDown={onTitleKeyDown}
          onKeyUp={(event) => setCaret(event.currentTarget.selectionStart)}
          onClick={(event) => setCaret(event.currentTarget.selectionStart)}
          onPaste={props.onTitlePaste}
        />
        {props.trailing}
      </div>
      {suggestions.length > 0 && (
        <div class="todo-suggestions" role="group" aria-label={t('editor:todo.tags.suggestions')}>
          {suggestions.map((tag, index) => (
            <button
              key={tag}
              type="button"
              tabIndex={-1}
              class={`todo-tag-button${index === 0 ? ' is-first' : ''}`}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => takeSuggestion(tag)}
            >
              #{tag}
            </button>
          ))}
        </div>
      )}
      <div class={`todo-card__notes${notesOverflow ? ' is-overflowing' : ''}`}>
        <GrowingTextArea
          areaRef={(element) => (notes.current = element)}
          class="todo-card__notes-field"
          value={task.description ?? ''}
          placeholder={t('editor:todo.composer.notes')}
          aria-label={t('editor:todo.composer.notes')}
          onInput={(event) => props.onChange({ description: event.currentTarget.value }, 'later')}
          onBlur={(event) => props.onChange({ description: event.currentTarget.value }, 'now')}
        />
      </div>
      {notesOverflow && props.onOpenDetails !== undefined && (
        <button type="button" class="todo-link" onClick={props.onOpenDetails}>
          {`${t('editor:todo.moreNotes')} · `}
          <InfoIcon size={12} aria-hidden="true" />
        </button>
      )}
      <div class="todo-card__properties">
        <button
          type="button"
          ref={setDueButton}
          class={`todo-property${task.dueDate ? ' is-active' : ''}`}
          onClick={() => setPopover(popover === 'due' ? null : 'due')}
        >
          {task.dueDate ? dueDateText(task.dueDate, t, locale, new Date()) : t('editor:todo.dueDate')}
        </button>
        <PrioritySelect task={task} onPick={pick} />
        <StatusSelect task={task} onPick={pick} />
        <button
          type="button"
          ref={setTagsButton}
          class={`todo-property${tags.length > 0 ? ' is-active' : ''}`}
          onClick={() => setPopover(popover === 'tags' ? null : 'tags')}
        >
          {tagsButtonText(tags, t)}
        </button>
        <AssigneeSelect task={task} onPick={pick} />
      </div>
      {popover === 'due' && (
        <AnchoredPopover anchor={dueButton} onClose={() => setPopover(null)} ariaLabel={t('editor:todo.dueDate')}>
          <DueDatePicker
            value={task.dueDate}
            onPick={(dueDate) => {
              setPopover(null);
              pick({ dueDate });
            }}
          />
        </AnchoredPopover>
      )}
      {popover === 'tags' && (
        <AnchoredPopover anchor={tagsButton} onClose={() => setPopover(null)} ariaLabel={t('editor:todo.tags.label')}>
          <TagEditor tags={tags} onChange={(next) => props.onChange({ tags: next }, 'now')} />
        </AnchoredPopover>
      )}
    </div>
  );
}

function emptyDraft(tags: readonly string[]): TodoTask {
  return { id: 'draft', number: 0, text: '', completed: false, ...(tags.length > 0 ? { tags: [...tags] } : {}) };
}

/** The card for a new task: Enter or Add adds it, Escape closes, a pasted list becomes several tasks. */
export function TaskComposer() {
  const { t, editor, view, focusTitle } = useTodoScreen();
  const [draft, setDraft] = useState(() => emptyDraft(view.activeTags));
  const title = useRef<HTMLTextAreaElement | null>(null);
  const latest = useRef(draft);
  latest.current = draft;

  const add = (): boolean => {
    const current = latest.current;
    if (current.text.trim() === '') return false;
    const { id: _id, number: _number, text, completed: _completed, ...fields } = current;
    editor.addFromComposer(text, fields);
    const next = emptyDraft(editor.view().activeTags);
    latest.current = next;
    setDraft(next);
    return true;
  };
  const change = (fields: TaskFields) => {
    const next = { ...latest.current, ...fields };
    latest.current = next;
    setDraft(next);
  };

  const onTitleKeyDown = (event: KeyboardEvent, field: HTMLTextAreaElement): boolean => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      if (!add()) editor.closeComposer();
      return true;
    }
    if (event.key === 'Escape') {
      event.preventDefault();
      editor.closeComposer();
      return true;
    }
    const lastOpen = view.open[view.open.length - 1];
    if (event.key === 'ArrowUp' && field.value === '' && lastOpen !== undefined) {
      event.preventDefault();
      focusTitle(lastOpen.id);
      return true;
    }
    return false;
  };

  return (
    <TaskCard
      className="todo-composer"
      task={draft}
      onChange={change}
      onTitleKeyDown={onTitleKeyDown}
      onTitlePaste={(event) => {
        const text = event.clipboardData?.getData('text/plain') ?? '';
        if (editor.pasteTasks(text)) event.preventDefault();
      }}
      onLeave={() => {
        add();
        editor.closeComposer();
      }}
      titlePlaceholder={t('editor:todo.newTask')}
      titleLabel={t('editor:todo.newTask')}
      titleRef={(element) => (title.current = element)}
      leading={<span class="todo-check todo-check--placeholder" aria-hidden="true" />}
      trailing={
        <button
          type="button"
          class="btn-primary todo-add"
          disabled={draft.text.trim() === ''}
          onClick={() => {
            add();
            title.current?.focus();
          }}
        >
          {t('editor:todo.addTask')}
        </button>
      }
    />
  );
}
