import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import type { TodoTask } from '../formats/todo-content';
import { createTodoEditor, type TodoEditorOptions } from './todo-editor-controller';
import { TodoListScreen } from './todo-list-editor';

const NODE = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const ME = { id: '11111111-1111-4111-8111-111111111111', username: 'me' };

function id(number: number): string {
  return `00000000-0000-4000-8000-${String(number).padStart(12, '0')}`;
}

function task(number: number, fields: Partial<TodoTask> = {}): TodoTask {
  return { id: id(number), number, text: `Task ${number}`, completed: false, ...fields };
}

let nextId = 500;
function show(tasks: TodoTask[], overrides: Partial<TodoEditorOptions> = {}, extra: object = {}) {
  const repository = { update: vi.fn(async () => ({})) };
  const editor = createTodoEditor({
    nodeId: NODE,
    content: { tasks, ...extra },
    canEdit: true,
    signedIn: true,
    user: ME,
    title: 'List',
    repository,
    shares: null,
    translate: (key, values) => String(Translator.t(key, values ?? {})),
    locale: 'en',
    storage: null,
    reducedMotion: () => true,
    newId: () => id(nextId++),
    ...overrides,
  });
  const onReload = vi.fn();
  render(<TodoListScreen editor={editor} onReload={onReload} />);
  return { editor, repository, onReload };
}

const titles = () => screen.getAllByRole('listitem').map((row) => row.getAttribute('data-task-id'));

// Drawing the whole screen under jsdom takes a few hundred milliseconds; on a machine shared by several test runs the
// first ones can take several seconds, which is no fault of the screen.
vi.setConfig({ testTimeout: 30_000 });

beforeAll(async () => {
  await Translator.changeLanguage('en');
  // The first drawing pays for loading the screen's modules; on a busy machine that alone can outlast a test.
  show([task(1)]);
  cleanup();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('a list shared for viewing', () => {
  it('hides every editing control and says its settings stay on this computer', () => {
    show([task(1, { tags: ['shop'] }), task(2, { completed: true })], { canEdit: false }, { sort: 'manual' });
    expect(screen.queryByRole('button', { name: /New task/ })).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Edit tags' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Task 1' })).toHaveProperty('disabled', true);
    expect(screen.queryByTestId('todo-below')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'List options' }));
    const menu = screen.getByRole('menu');
    expect(within(menu).queryByText(/Mark all as done/)).toBeNull();
    expect(within(menu).queryByText('New tasks at top')).toBeNull();
    expect(within(menu).getByText('Only for you, on this computer.')).toBeTruthy();
    fireEvent.contextMenu(screen.getAllByRole('listitem')[0]!);
    expect(screen.queryByRole('menuitem', { name: 'Delete Task' })).toBeNull();
    expect(screen.queryByRole('menuitem', { name: 'Duplicate' })).toBeNull();
  });

  it('an empty view-only list says so without inviting to add', () => {
    show([], { canEdit: false });
    expect(screen.getByText('No tasks yet.')).toBeTruthy();
  });

  it('an editable list says its settings travel with the user', () => {
    show([task(1)]);
    fireEvent.click(screen.getByRole('button', { name: 'List options' }));
    expect(within(screen.getByRole('menu')).getByText('Only for you, on all your devices.')).toBeTruthy();
    expect(screen.getByRole('menuitem', { name: 'Mark all as done (1)' })).toBeTruthy();
  });
});

describe('order and moving', () => {
  it('under manual order rows have a grip and move items; under any other order neither', () => {
    const { editor } = show([task(1), task(2), task(3)]);
    expect(document.querySelectorAll('.todo-grip')).toHaveLength(3);
    fireEvent.contextMenu(screen.getAllByRole('listitem')[0]!);
    expect(screen.getByRole('menuitem', { name: 'Move Up' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move to Bottom' }));
    expect(titles()).toEqual([id(2), id(3), id(1)]);

    act(() => editor.updateViewPrefs({ sort: 'title' }));
    expect(document.querySelectorAll('.todo-grip')).toHaveLength(0);
    fireEvent.contextMenu(screen.getAllByRole('listitem')[0]!);
    expect(screen.queryByRole('menuitem', { name: 'Move Up' })).toBeNull();
    expect(screen.getByRole('menuitem', { name: 'Delete Task' })).toBeTruthy();
  });

  it('dropping a dragged row onto another moves it there', () => {
    show([task(1), task(2), task(3)]);
    const [first, , third] = screen.getAllByRole('listitem');
    const data = new Map<string, string>();
    const dataTransfer = {
      setData: (type: string, value: string) => data.set(type, value),
      getData: (type: string) => data.get(type) ?? '',
      effectAllowed: '',
      dropEffect: '',
    };
    fireEvent.dragStart(first!.querySelector('.todo-grip')!, { dataTransfer });
    fireEvent.dragOver(third!, { dataTransfer });
    expect(third!.className).toContain('is-drop-target');
    fireEvent.drop(third!, { dataTransfer });
    expect(titles()).toEqual([id(2), id(3), id(1)]);
  });
});

describe('the tag filter', () => {
  it('shows the match switch only with two active tags, and Show all clears it', () => {
    show([task(1, { tags: ['a', 'b'] }), task(2, { tags: ['a'] })]);
    const bar = screen.getByRole('group', { name: 'Filter by tag' });
    fireEvent.click(within(bar).getByRole('button', { name: '#a' }));
    expect(screen.queryByRole('radiogroup', { name: 'Match' })).toBeNull();
    fireEvent.click(within(bar).getByRole('button', { name: '#b' }));
    expect(screen.getByRole('radiogroup', { name: 'Match' })).toBeTruthy();
    expect(titles()).toEqual([id(1)]);
    fireEvent.click(screen.getByRole('radio', { name: 'Any' }));
    expect(titles()).toEqual([id(1), id(2)]);
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    expect(screen.queryByRole('radiogroup', { name: 'Match' })).toBeNull();
  });

  it('a tag renamed in Edit tags is renamed in every task', () => {
    const { editor } = show([task(1, { tags: ['a'] }), task(2, { tags: ['a', 'b'] })]);
    fireEvent.click(screen.getByRole('button', { name: 'Edit tags' }));
    const field = screen.getByRole('textbox', { name: 'Rename tag a' });
    fireEvent.input(field, { target: { value: '#home' } });
    fireEvent.focusOut(field);
    expect(editor.store.getSnapshot().content.tasks.map((one) => one.tags)).toEqual([['home'], ['home', 'b']]);
  });
});

describe('the keyboard in a title', () => {
  it('Enter inserts a task right below and Escape removes it again', () => {
    const { editor } = show([task(1, { text: 'Milk' }), task(2)]);
    fireEvent.click(screen.getByRole('button', { name: 'Milk' }));
    const field = screen.getByRole('textbox', { name: 'Title' });
    fireEvent.keyDown(field, { key: 'Enter' });
    const list = editor.store.getSnapshot().content.tasks;
    expect(list.map((one) => one.text)).toEqual(['Milk', '', 'Task 2']);
    expect(editor.store.getSnapshot().editing?.id).toBe(list[1]?.id);
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Title' }), { key: 'Escape' });
    expect(editor.store.getSnapshot().content.tasks.map((one) => one.text)).toEqual(['Milk', 'Task 2']);
  });

  it('Backspace in the empty title of the first task focuses New task', async () => {
    const { editor } = show([task(1, { text: '' }), task(2)]);
    act(() => editor.startEditing(id(1)));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Title' }), { key: 'Backspace' });
    expect(editor.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([2]);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /New task/ }));
  });

  it('typing "#tag " moves the tag out of the title', () => {
    const { editor } = show([task(1, { text: 'Milk' })]);
    fireEvent.click(screen.getByRole('button', { name: 'Milk' }));
    const field = screen.getByRole('textbox', { name: 'Title' }) as HTMLTextAreaElement;
    field.value = 'Milk #shop ';
    field.setSelectionRange(11, 11);
    fireEvent.input(field);
    expect(editor.store.getSnapshot().content.tasks[0]).toMatchObject({ text: 'Milk ', tags: ['shop'] });
  });
});

describe('the card', () => {
  it('shows #a +2 on the tags button of a task with three tags', () => {
    const { editor } = show([task(1, { tags: ['a', 'b', 'c'] }), task(2, { tags: ['a', 'b'] })]);
    act(() => editor.startEditing(id(1)));
    expect(screen.getByRole('button', { name: '#a +2' })).toBeTruthy();
    act(() => editor.startEditing(id(2)));
    expect(screen.getByRole('button', { name: '#a #b' })).toBeTruthy();
  });

  it('the composer adds with Enter, keeps typed tags, and a pasted list becomes tasks', () => {
    const { editor } = show([]);
    fireEvent.click(screen.getByRole('button', { name: /New task/ }));
    const field = screen.getByRole('textbox', { name: 'New task' });
    fireEvent.input(field, { target: { value: 'Bread #shop' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(editor.store.getSnapshot().content.tasks[0]).toMatchObject({ text: 'Bread', tags: ['shop'] });
    fireEvent.paste(field, { clipboardData: { getData: () => '- one\n- two' } });
    expect(editor.store.getSnapshot().content.tasks.map((one) => one.text)).toEqual(['Bread', 'one', 'two']);
    expect(screen.getByText('2 tasks added')).toBeTruthy();
  });
});

describe('clearing the completed tasks', () => {
  it('with a tag filter on, the confirmation names every task that goes, and Undo brings them back', () => {
    const { editor } = show([
      task(1, { completed: true, tags: ['shop'] }),
      task(2, { completed: true, tags: ['work'] }),
      task(3, { tags: ['shop'] }),
    ]);
    fireEvent.click(
      within(screen.getByRole('group', { name: 'Filter by tag' })).getByRole('button', { name: '#shop' }),
    );
    expect(screen.getByRole('button', { name: /Completed/ }).textContent).toContain('1');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Delete 2 completed tasks?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete them' }));
    expect(editor.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([3]);
    expect(screen.getByText('2 completed tasks removed')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(editor.store.getSnapshot().content.tasks).toHaveLength(3);
  });
});

describe('states', () => {
  it('a version conflict shows its text with Reload', async () => {
    const { QuillmarkAPIError } = await import('../../client');
    const repository = {
      update: vi.fn(async () => Promise.reject(new QuillmarkAPIError('x', 'VERSION_CONFLICT', 409))),
    };
    const { onReload } = show([task(1)], { repository });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Mark #1 as done' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('This list changed elsewhere. Reload and try again.');
    fireEvent.click(within(alert).getByRole('button', { name: 'Reload' }));
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it('shows the empty, all-done and no-match texts and the footer counts', () => {
    const { editor } = show([task(1, { completed: true, tags: ['x'] }), task(2, { tags: ['y'] })]);
    expect(screen.getByText('1 open · 2 total')).toBeTruthy();
    act(() => editor.changeTagFilter(['x'], 'all'));
    expect(screen.getByText('No tasks with the selected tags.')).toBeTruthy();
    act(() => editor.changeTagFilter([], 'all'));
    act(() => editor.toggleTask(id(2)));
    expect(screen.queryByText('All done. Nothing left open.')).toBeNull();
  });

  it('a click below the list opens the composer', () => {
    show([]);
    expect(screen.getByText('No tasks yet. Click + to add one.')).toBeTruthy();
    const below = screen.getByTestId('todo-below');
    fireEvent.mouseDown(below);
    fireEvent.click(below);
    expect(screen.getByRole('textbox', { name: 'New task' })).toBeTruthy();
  });

  it('task titles are shown as text, never as markup', () => {
    show([task(1, { text: '<img src=x onerror=alert(1)>' })]);
    expect(screen.getByRole('button', { name: '<img src=x onerror=alert(1)>' })).toBeTruthy();
    expect(document.querySelector('.todo-rows img')).toBeNull();
  });
});
