// The to-do list screen: head with progress, tag filter, sort and options; the rows; the completed section; the
// footer and the notice. All changes go through the editor made by `createTodoEditor`.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { intlLocale, shortcutLabel, Translator, useTranslator } from '../../i18n';
import { useStore } from '../../state';
import { TODO_SORTS } from '../formats/todo-content';
import { ChevronIcon, ContextMenu, type MenuEntry, ModalDialog, MoreIcon, PlusIcon, SortIcon } from '../../ui';
import { TagFilterBar } from './tag-filter-bar';
import { TaskComposer } from './task-card';
import { type RowDrag, TaskRow } from './task-row';
import { type TodoScreen, TodoScreenContext, useTodoScreen } from './todo-context';
import {
  createTodoEditor,
  type ShareLookup,
  type TodoEditor,
  type TodoEditorHandle,
  type TodoSaver,
} from './todo-editor-controller';
import type { TodoUser } from './todo-model';
import type { ViewFlag } from './view-settings';
import './todo.css';

const MENU_WIDTH_PX = 220;
const MENU_GAP_PX = 4;
const EDGE_MARGIN_PX = 8;

function menuPlaceBelow(button: HTMLElement): { x: number; y: number } {
  const rect = button.getBoundingClientRect();
  return { x: Math.max(EDGE_MARGIN_PX, rect.right - MENU_WIDTH_PX), y: rect.bottom + MENU_GAP_PX };
}

// Focus moves to an element that may only be drawn on the next frame (a row just added, a title just edited).
function useFocusRegistry() {
  const titles = useRef(new Map<string, HTMLElement>());
  const newTask = useRef<HTMLButtonElement | null>(null);
  return useMemo(() => {
    const focusTitle = (id: string, retries = 2) => {
      const element = titles.current.get(id);
      if (element !== undefined && element.isConnected) {
        if (document.activeElement !== element) element.focus();
        if (retries > 0) requestAnimationFrame(() => focusTitle(id, 0));
      } else if (retries > 0) {
        requestAnimationFrame(() => focusTitle(id, retries - 1));
      }
    };
    return {
      newTask,
      focusTitle,
      focusNewTask: () => newTask.current?.focus(),
      registerTitle: (id: string, element: HTMLElement | null) => {
        if (element === null) {
          if (!titles.current.get(id)?.isConnected) titles.current.delete(id);
        } else {
          titles.current.set(id, element);
        }
      },
    };
  }, []);
}

function Head({ newTaskRef }: { newTaskRef: { current: HTMLButtonElement | null } }) {
  const { t, view, editor, canEdit } = useTodoScreen();
  const [menu, setMenu] = useState<{ kind: 'sort' | 'options'; x: number; y: number } | null>(null);
  const { counts, prefs } = view;
  const sortName = t(`editor:todo.sort.${prefs.sort}`);

  const flagItem = (flag: ViewFlag, label: string): MenuEntry => ({
    label,
    checked: prefs[flag],
    onSelect: () => editor.updateViewPrefs({ [flag]: !prefs[flag] }),
  });
  const sortEntries: MenuEntry[] = [
    { heading: t('editor:todo.sort.label') },
    ...TODO_SORTS.map((sort) => ({
      label: t(`editor:todo.sort.${sort}`),
      checked: prefs.sort === sort,
      onSelect: () => editor.updateViewPrefs({ sort }),
    })),
  ];
  const open = counts.total - counts.completed;
  const optionEntries: MenuEntry[] = [
    ...(canEdit
      ? [
          {
            label: t('editor:todo.bulk.markAllDone', { count: open }),
            disabled: open === 0,
            onSelect: () => editor.markAllDone(),
          },
          { separator: true } as const,
        ]
      : []),
    { heading: t('editor:todo.settings.title') },
    flagItem('showNumbers', t('editor:todo.showNumbers')),
    flagItem('showCompleted', t('editor:todo.settings.showCompleted')),
    flagItem('showProgress', t('editor:todo.settings.showProgress')),
    ...(canEdit ? [flagItem('newTasksAtTop', t('editor:todo.settings.newTasksAtTop'))] : []),
    { separator: true },
    { heading: t('editor:todo.settings.rowDetails') },
    flagItem('rowNotes', t('editor:todo.settings.rowNotes')),
    flagItem('rowTags', t('editor:todo.settings.rowTags')),
    flagItem('rowAssignee', t('editor:todo.settings.rowAssignee')),
    { separator: true },
    { heading: view.synced ? t('editor:todo.settings.hintSynced') : t('tasks.hintThisMac') },
  ];

  return (
    <div class="todo-head">
      {prefs.showProgress && counts.total > 0 && (
        <div class="todo-progress">
          <div class="todo-progress__track" aria-hidden="true">
            <div class="todo-progress__fill" style={{ width: `${(counts.completed / counts.total) * 100}%` }} />
          </div>
          <span role="status">
            {t('editor:todo.progressShort', { completed: counts.completed, total: counts.total })}
          </span>
        </div>
      )}
      <div class="todo-head__bar">
        <div class="todo-head__tags">{view.tags.length > 0 && <TagFilterBar />}</div>
        <button
          type="button"
          class="todo-head__button"
          title={t('editor:todo.sort.label')}
          aria-label={t('tasks.sortByAria', { sort: sortName })}
          onClick={(event) => setMenu({ kind: 'sort', ...menuPlaceBelow(event.currentTarget) })}
        >
          <SortIcon aria-hidden="true" /> {sortName}
        </button>
        <button
          type="button"
          class="todo-head__button"
          title={t('tasks.listOptions')}
          aria-label={t('tasks.listOptions')}
          onClick={(event) => setMenu({ kind: 'options', ...menuPlaceBelow(event.currentTarget) })}
        >
          <MoreIcon />
        </button>
        {canEdit && (
          <button
            type="button"
            ref={(element) => {
              newTaskRef.current = element;
            }}
            class="btn-primary todo-head__new"
            onClick={() => editor.openComposer()}
          >
            <PlusIcon aria-hidden="true" /> {t('editor:todo.newTask')}
          </button>
        )}
      </div>
      {menu !== null && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          entries={menu.kind === 'sort' ? sortEntries : optionEntries}
          onClose={() => setMenu(null)}
          ariaLabel={menu.kind === 'sort' ? t('editor:todo.sort.label') : t('tasks.listOptions')}
        />
      )}
    </div>
  );
}

function useRowDrag(): RowDrag {
  const [dragged, setDragged] = useState<string | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  return {
    dragged,
    target,
    start: (id) => setDragged(id),
    over: (id) => setTarget(id),
    end: () => {
      setDragged(null);
      setTarget(null);
    },
  };
}

function OpenRows({ drag }: { drag: RowDrag }) {
  const { view } = useTodoScreen();
  const rows = view.open.map((task) => <TaskRow key={task.id} task={task} shown={view.open} drag={drag} />);
  // Rows that just left are drawn at their old places a moment longer, out of reach of input.
  for (const row of [...view.leaving].sort((a, b) => a.index - b.index)) {
    rows.splice(
      Math.min(row.index, rows.length),
      0,
      <TaskRow key={`leaving-${row.task.id}`} task={row.task} shown={[]} drag={drag} leaving />,
    );
  }
  return <>{rows}</>;
}

function ClearDialog({ onClose }: { onClose: () => void }) {
  const { t, view, editor } = useTodoScreen();
  // The number Clear removes: with a tag filter on, closed tasks that are not shown go too.
  const count = view.clearable;
  return (
    <ModalDialog open onClose={onClose} labelledBy="todo-clear-title">
      <h2 id="todo-clear-title">{t('tasks.clearConfirmTitle', { count })}</h2>
      <p>{t('editor:todo.bulk.clearConfirmBody')}</p>
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" onClick={onClose}>
          {t('editor:todo.bulk.cancel')}
        </button>
        <button
          type="button"
          class="btn-danger"
          onClick={() => {
            onClose();
            editor.clearCompleted();
          }}
        >
          {t('editor:todo.bulk.clearConfirmAction')}
        </button>
      </div>
    </ModalDialog>
  );
}

function List() {
  const { t, view, state, editor, canEdit } = useTodoScreen();
  const drag = useRowDrag();
  const [confirmClear, setConfirmClear] = useState(false);
  const pressState = useRef({ composerOpen: false, editing: false });
  const composer = canEdit && state.composerOpen ? <TaskComposer /> : null;
  const { counts, prefs } = view;

  let body;
  if (counts.total === 0) {
    body = state.composerOpen ? null : (
      <p class="todo-empty">{canEdit ? t('tasks.emptyEditable') : t('tasks.emptyReadOnly')}</p>
    );
  } else if (view.open.length === 0 && view.leaving.length === 0) {
    body = (
      <p class="todo-empty">
        {view.activeTags.length > 0 ? t('editor:todo.tags.noMatches') : t('editor:todo.allDone')}
      </p>
    );
  } else {
    body = (
      <ul class="todo-rows">
        <OpenRows drag={drag} />
      </ul>
    );
  }

  return (
    <div class="todo-list">
      {prefs.newTasksAtTop && composer}
      {body}
      {!prefs.newTasksAtTop && composer}
      {view.closed.length > 0 && (
        <section class="todo-completed">
          <div class="todo-completed__head">
            <button
              type="button"
              class="todo-completed__toggle"
              aria-expanded={prefs.showCompleted}
              onClick={() => editor.updateViewPrefs({ showCompleted: !prefs.showCompleted })}
            >
              <span class={`todo-chevron${prefs.showCompleted ? ' is-open' : ''}`} aria-hidden="true">
                <ChevronIcon size={12} />
              </span>
              {t('editor:todo.completedSection')} <span class="todo-completed__count">{view.closed.length}</span>
            </button>
            {canEdit && (
              <button type="button" class="todo-link" onClick={() => setConfirmClear(true)}>
                {t('editor:todo.clear')}
              </button>
            )}
          </div>
          {prefs.showCompleted && (
            <ul class="todo-rows">
              {view.closed.map((task) => (
                <TaskRow key={task.id} task={task} shown={view.closed} drag={drag} />
              ))}
            </ul>
          )}
        </section>
      )}
      {canEdit && (
        <div
          class="todo-below"
          data-testid="todo-below"
          onMouseDown={() => {
            pressState.current = { composerOpen: state.composerOpen, editing: state.editing !== null };
          }}
          onClick={() => {
            const { composerOpen, editing } = pressState.current;
            if (!composerOpen && !editing) editor.openComposer();
          }}
        />
      )}
      {confirmClear && <ClearDialog onClose={() => setConfirmClear(false)} />}
    </div>
  );
}

function Footer() {
  const { t, state, view } = useTodoScreen();
  const saved = !state.saving && !state.autosavePending && state.content === state.saved;
  return (
    <div class="todo-footer">
      <span>{saved ? t('editor:todo.saved') : t('editor:todo.saving')}</span>
      <span>{t('tasks.footerCount', { open: view.counts.open, total: view.counts.total })}</span>
    </div>
  );
}

function NoticeBar() {
  const { t, state, editor } = useTodoScreen();
  const notice = state.notice;
  return (
    <div class="todo-notice-area" role="status">
      {notice !== null && (
        <div class="todo-notice">
          <span>{notice.message}</span>
          {notice.previous !== null && (
            <button
              type="button"
              class="todo-link"
              title={t('tasks.undoShortcut', { shortcut: shortcutLabel('Ctrl+Z', t) })}
              onClick={() => editor.undo()}
            >
              {t('editor:todo.undo')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function inEditableField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export interface TodoListScreenProps {
  readonly editor: TodoEditor;
  /** Asked for by Reload after another device changed the list. */
  readonly onReload: () => void;
}

/** The screen of one list, over an editor the caller made. */
export function TodoListScreen({ editor, onReload }: TodoListScreenProps) {
  const { t } = useTranslator();
  const state = useStore(editor.store);
  const view = editor.view();
  const focus = useFocusRegistry();
  const screen: TodoScreen = {
    editor,
    state,
    view,
    t,
    locale: intlLocale(Translator),
    canEdit: editor.canEdit(),
    focusTitle: (id) => focus.focusTitle(id),
    focusNewTask: focus.focusNewTask,
    registerTitle: focus.registerTitle,
  };

  // Ctrl+Z outside text fields undoes what the notice offers to undo.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== 'z' || !(event.ctrlKey || event.metaKey) || event.shiftKey) return;
      if (inEditableField(event.target) || editor.store.getSnapshot().notice?.previous == null) return;
      event.preventDefault();
      editor.undo();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editor]);

  return (
    <TodoScreenContext.Provider value={screen}>
      <div class={`todo-editor${screen.canEdit ? '' : ' is-read-only'}`}>
        <Head newTaskRef={focus.newTask} />
        {state.saveError !== null && (
          <div class="todo-save-error" role="alert">
            <span>{state.saveError}</span>
            {state.conflict && (
              <button type="button" class="btn-secondary" onClick={onReload}>
                {t('tasks.reload')}
              </button>
            )}
          </div>
        )}
        <List />
        <Footer />
        <NoticeBar />
      </div>
    </TodoScreenContext.Provider>
  );
}

export interface TodoListEditorProps {
  readonly nodeId: string;
  readonly content: unknown;
  readonly canEdit: boolean;
  readonly signedIn: boolean;
  readonly user: TodoUser | null;
  readonly title: string;
  readonly repository: TodoSaver;
  readonly shares: ShareLookup | null;
  readonly copyText?: (text: string) => Promise<boolean>;
  readonly onReload: () => void;
  /** Receives the handle the host flushes before leaving and quitting; null when the editor goes away. */
  readonly handleRef?: (handle: TodoEditorHandle | null) => void;
}

/** The editor of a to-do list, as the note editor host shows it. */
export function TodoListEditor(props: TodoListEditorProps) {
  const made = useRef<TodoEditor | null>(null);
  if (made.current === null) {
    made.current = createTodoEditor({
      ...props,
      translate: (key, values) => String(Translator.t(key, values ?? {})),
      locale: intlLocale(Translator),
    });
  }
  const editor = made.current;
  const first = useRef(true);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    editor.replaceContent({ content: props.content, nodeId: props.nodeId, title: props.title, canEdit: props.canEdit });
  }, [props.content, props.nodeId]);

  useEffect(() => {
    editor.replaceContent({ title: props.title, canEdit: props.canEdit, user: props.user, signedIn: props.signedIn });
  }, [props.title, props.canEdit, props.user?.id, props.signedIn]);

  useEffect(() => {
    props.handleRef?.(editor.handle);
    return () => {
      props.handleRef?.(null);
      editor.close();
    };
  }, [editor]);

  return <TodoListScreen editor={editor} onReload={props.onReload} />;
}
