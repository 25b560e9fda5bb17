import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { QuillmarkAPIError } from '../../client';
import { Translator } from '../../i18n';
import type { TodoContent, TodoTask } from '../formats/todo-content';
import {
  AUTOSAVE_DELAY_MS,
  COMPLETING_DELAY_MS,
  createTodoEditor,
  LEAVING_ROW_MS,
  NOTICE_MS,
  type ShareLookup,
  type TodoEditorOptions,
} from './todo-editor-controller';
import { viewSettingsKey } from './view-settings';

const NODE = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const ME = { id: '11111111-1111-4111-8111-111111111111', username: 'me' };

function id(number: number): string {
  return `00000000-0000-4000-8000-${String(number).padStart(12, '0')}`;
}

function task(number: number, fields: Partial<TodoTask> = {}): TodoTask {
  return { id: id(number), number, text: `Task ${number}`, completed: false, ...fields };
}

interface Deferred {
  content: TodoContent;
  resolve: () => void;
  reject: (error: unknown) => void;
}

// A repository whose saves end only when the test says so, so overlapping and ordering can be seen.
function heldRepository() {
  const calls: Deferred[] = [];
  let active = 0;
  let overlapped = false;
  return {
    calls,
    overlapped: () => overlapped,
    update: vi.fn((_node: string, patch: { content: unknown }) => {
      active += 1;
      if (active > 1) overlapped = true;
      return new Promise<unknown>((resolve, reject) => {
        const done = () => (active -= 1);
        calls.push({
          content: patch.content as TodoContent,
          resolve: () => {
            done();
            resolve({});
          },
          reject: (error) => {
            done();
            reject(error);
          },
        });
      });
    }),
  };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

let nextId = 100;
function editor(content: unknown, overrides: Partial<TodoEditorOptions> = {}) {
  const repository = { update: vi.fn(async () => ({})) };
  const made = createTodoEditor({
    nodeId: NODE,
    content,
    canEdit: true,
    signedIn: true,
    user: ME,
    title: 'Groceries',
    repository,
    shares: null,
    translate: (key, values) => String(Translator.t(key, values ?? {})),
    locale: 'en',
    storage: memoryStorage(),
    reducedMotion: () => false,
    newId: () => id(nextId++),
    ...overrides,
  });
  return { made, repository };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const lastSaved = (repository: { update: { mock: { calls: unknown[][] } } }) =>
  (repository.update.mock.calls.at(-1)?.[1] as { content: TodoContent } | undefined)?.content;

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 14, 9));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('numbering', () => {
  it.each([
    { name: 'the first task of an empty list is 1', tasks: [], remove: null, expected: 1 },
    { name: 'deleting 3 of 5 and adding gives 6', tasks: [1, 2, 3, 4, 5], remove: 3, expected: 6 },
    { name: 'deleting 5 of 5 and adding gives 5', tasks: [1, 2, 3, 4, 5], remove: 5, expected: 5 },
  ])('$name', async ({ tasks, remove, expected }) => {
    const { made } = editor({ tasks: tasks.map((number) => task(number)) });
    if (remove !== null) made.deleteTask(id(remove));
    made.addTask('New');
    const added = made.store.getSnapshot().content.tasks.at(-1);
    expect(added).toMatchObject({ number: expected, text: 'New', completed: false, status: 'not_started' });
    expect(added?.assigneeUserId).toBe(ME.id);
    expect(added?.createdAt).toBe(new Date(2026, 11, 14, 9).toISOString());
  });
});

describe('finishing a title edit', () => {
  it('a title emptied by the user deletes the task with an undo that brings the old title back', async () => {
    const { made } = editor({ tasks: [task(1, { text: 'Milk' }), task(2)] });
    made.startEditing(id(1));
    made.updateTask(id(1), { text: '   ' });
    made.finishEditing(id(1));
    expect(made.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([2]);
    expect(made.store.getSnapshot().notice?.message).toBe('Task deleted');
    made.undo();
    expect(made.store.getSnapshot().content.tasks.map((one) => one.text)).toEqual(['Milk', 'Task 2']);
    expect(made.store.getSnapshot().notice).toBeNull();
  });

  it('a task just inserted and left blank goes silently', () => {
    const { made } = editor({ tasks: [task(1, { text: 'Milk' })] });
    made.startEditing(id(1));
    const inserted = made.insertTaskAfter(id(1));
    expect(made.store.getSnapshot().editing?.id).toBe(inserted);
    made.finishEditing(inserted!);
    expect(made.store.getSnapshot().content.tasks).toHaveLength(1);
    expect(made.store.getSnapshot().notice).toBeNull();
  });

  it.each([
    { name: 'Buy milk #shop becomes Buy milk with the tag', title: 'Buy milk #shop', text: 'Buy milk', tags: ['shop'] },
    { name: 'a title of one tag word keeps its text', title: '#shop', text: '#shop', tags: undefined },
    { name: 'digits only stay', title: 'Call #42', text: 'Call #42', tags: undefined },
  ])('$name', ({ title, text, tags }) => {
    const { made } = editor({ tasks: [task(1)] });
    made.startEditing(id(1));
    made.updateTask(id(1), { text: title });
    made.finishEditing(id(1));
    expect(made.store.getSnapshot().content.tasks[0]).toMatchObject({ text });
    expect(made.store.getSnapshot().content.tasks[0]?.tags).toEqual(tags);
  });

  it('Escape restores the title the edit started with and saves it', async () => {
    const { made, repository } = editor({ tasks: [task(1, { text: 'Milk' })] });
    made.startEditing(id(1));
    made.updateTask(id(1), { text: 'Mi' });
    made.cancelEditing(id(1));
    await settle();
    expect(lastSaved(repository)?.tasks[0]?.text).toBe('Milk');
  });
});

describe('tags and the filter', () => {
  it('a new task carries the active filter tags and so stays visible', () => {
    const { made } = editor({ tasks: [task(1, { tags: ['shop'] }), task(2, { tags: ['work'] })] });
    made.toggleTagFilter('SHOP');
    expect(made.view().open.map((one) => one.number)).toEqual([1]);
    made.addTask('Bread');
    expect(made.view().open.map((one) => one.text)).toEqual(['Task 1', 'Bread']);
    expect(made.store.getSnapshot().content.tasks.at(-1)?.tags).toEqual(['shop']);
  });

  it('renaming to an existing tag merges them and follows the filter; "#" or blanks do nothing', () => {
    const storage = memoryStorage();
    const { made } = editor({ tasks: [task(1, { tags: ['shop', 'food'] }), task(2, { tags: ['Food'] })] }, { storage });
    made.toggleTagFilter('shop');
    made.renameTag('shop', 'food');
    expect(made.store.getSnapshot().content.tasks.map((one) => one.tags)).toEqual([['food'], ['Food']]);
    expect(made.view().activeTags).toEqual(['food']);
    expect(JSON.parse(storage.values.get(viewSettingsKey(ME.id, NODE))!)).toMatchObject({ tagFilter: ['food'] });
    const before = made.store.getSnapshot().content;
    made.renameTag('food', '#');
    made.renameTag('food', '   ');
    expect(made.store.getSnapshot().content).toBe(before);
  });

  it('removing a tag counts the tasks it left, drops an emptied field, and can be undone', () => {
    const { made } = editor({ tasks: [task(1, { tags: ['shop'] }), task(2, { tags: ['shop', 'x'] }), task(3)] });
    made.removeTag('Shop');
    expect(made.store.getSnapshot().content.tasks.map((one) => one.tags)).toEqual([undefined, ['x'], undefined]);
    expect(made.store.getSnapshot().notice?.message).toBe('Removed #Shop from 2 tasks');
    made.undo();
    expect(made.store.getSnapshot().content.tasks[0]?.tags).toEqual(['shop']);
  });

  it('the match switch narrows with "all" and widens with "any"', () => {
    const { made } = editor({
      tasks: [task(1, { tags: ['a', 'b'] }), task(2, { tags: ['a'] }), task(3, { tags: ['b'] })],
    });
    made.changeTagFilter(['a', 'b', 'gone'], 'all');
    expect(made.view().activeTags).toEqual(['a', 'b']);
    expect(made.view().open.map((one) => one.number)).toEqual([1]);
    made.changeTagFilter(['a', 'b'], 'any');
    expect(made.view().open.map((one) => one.number)).toEqual([1, 2, 3]);
  });
});

describe('done, all done and clearing', () => {
  it('a checked task stays open for a moment, then leaves and is drawn where it was for a moment more', async () => {
    const { made } = editor({ tasks: [task(1), task(2)] });
    made.toggleTask(id(1));
    expect(made.view().open.map((one) => one.number)).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(COMPLETING_DELAY_MS);
    expect(made.view().open.map((one) => one.number)).toEqual([2]);
    expect(made.view().closed.map((one) => one.number)).toEqual([1]);
    expect(made.view().leaving.map((row) => [row.task.number, row.index])).toEqual([[1, 0]]);
    await vi.advanceTimersByTimeAsync(LEAVING_ROW_MS);
    expect(made.view().leaving).toEqual([]);
  });

  it('no leaving row under reduced motion, and unchecking in time keeps the task open', async () => {
    const { made } = editor({ tasks: [task(1), task(2)] }, { reducedMotion: () => true });
    made.toggleTask(id(1));
    await vi.advanceTimersByTimeAsync(COMPLETING_DELAY_MS);
    expect(made.view().leaving).toEqual([]);
    made.toggleTask(id(2));
    made.toggleTask(id(2));
    await vi.advanceTimersByTimeAsync(COMPLETING_DELAY_MS);
    expect(made.view().open.map((one) => one.number)).toEqual([2]);
  });

  it('markAllDone turns a cancelled task into a done one', () => {
    const { made } = editor({ tasks: [task(1, { status: 'cancelled' }), task(2)] });
    made.markAllDone();
    expect(made.store.getSnapshot().content.tasks.map((one) => [one.completed, one.status])).toEqual([
      [true, 'done'],
      [true, 'done'],
    ]);
    expect(made.store.getSnapshot().notice?.message).toBe('All tasks marked as done');
  });

  it('with a tag filter on, the confirmation counts every closed task Clear removes, not only those shown', () => {
    const { made } = editor({
      tasks: [
        task(1, { completed: true, tags: ['shop'] }),
        task(2, { completed: true, tags: ['work'] }),
        task(3, { status: 'cancelled' }),
        task(4, { tags: ['shop'] }),
      ],
    });
    made.toggleTagFilter('shop');
    expect(made.view().closed.map((one) => one.number)).toEqual([1]);
    expect(made.view().clearable).toBe(3);
    made.clearCompleted();
    expect(made.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([4]);
    expect(made.store.getSnapshot().notice?.message).toBe('3 completed tasks removed');
  });

  it('Clear keeps a task that was checked a moment ago', () => {
    const { made } = editor({ tasks: [task(1, { completed: true }), task(2)] });
    made.toggleTask(id(2));
    expect(made.view().clearable).toBe(1);
    made.clearCompleted();
    expect(made.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([2]);
  });
});

describe('pasting and reordering', () => {
  it('a pasted list becomes tasks with consecutive numbers, without undo; a plain line is left to the field', () => {
    const { made } = editor({ tasks: [task(4)] });
    expect(made.pasteTasks('just a line')).toBe(false);
    expect(made.pasteTasks('- [x] milk\n- bread')).toBe(true);
    expect(made.store.getSnapshot().content.tasks.map((one) => [one.number, one.text, one.completed])).toEqual([
      [4, 'Task 4', false],
      [5, 'milk', true],
      [6, 'bread', false],
    ]);
    expect(made.store.getSnapshot().notice).toEqual({ message: '2 tasks added', previous: null });
  });

  it('reordering is refused under any order but manual', () => {
    const { made } = editor({ tasks: [task(1), task(2)] });
    made.updateViewPrefs({ sort: 'title' });
    made.moveTaskOnto(id(1), id(2));
    expect(made.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([1, 2]);
    made.updateViewPrefs({ sort: 'manual' });
    made.moveTask(id(1), 'bottom', made.view().open);
    expect(made.store.getSnapshot().content.tasks.map((one) => one.number)).toEqual([2, 1]);
  });
});

describe('view settings', () => {
  it('on an editable list the sort goes into the user entry of the list and is saved', async () => {
    const storage = memoryStorage();
    const { made, repository } = editor({ tasks: [task(1)] }, { storage });
    made.updateViewPrefs({ sort: 'priority', showNumbers: true });
    await settle();
    expect(lastSaved(repository)?.userPrefs?.[ME.id]).toEqual({ sort: 'priority', showNumbers: true });
    expect(made.view().prefs.sort).toBe('priority');
    expect(storage.values.size).toBe(0);
  });

  it('on a view-only list the sort stays on this computer and nothing is saved', async () => {
    const storage = memoryStorage();
    const { made, repository } = editor({ tasks: [task(1)] }, { storage, canEdit: false });
    made.updateViewPrefs({ sort: 'title' });
    await settle();
    expect(repository.update).not.toHaveBeenCalled();
    expect(made.view().prefs.sort).toBe('title');
    expect(JSON.parse(storage.values.get(viewSettingsKey(ME.id, NODE))!)).toEqual({ sort: 'title' });
  });

  it('reads the stored settings leniently and survives a storage that throws', () => {
    const storage = memoryStorage({
      [viewSettingsKey(ME.id, NODE)]: JSON.stringify({
        sort: 'bogus',
        showCompleted: 'yes',
        rowTags: false,
        tagMatch: 'any',
      }),
    });
    const { made } = editor({ tasks: [], sort: 'dueDate' }, { storage });
    expect(made.view().prefs).toMatchObject({ sort: 'dueDate', showCompleted: false, rowTags: false });
    expect(made.view().match).toBe('any');
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const { made: other } = editor({ tasks: [task(1, { tags: ['a'] })] }, { storage: broken, canEdit: false });
    other.toggleTagFilter('a');
    expect(other.view().activeTags).toEqual(['a']);
  });

  it('a view-only user changes nothing in the list', async () => {
    const { made, repository } = editor({ tasks: [task(1)] }, { canEdit: false });
    made.addTask('x');
    made.toggleTask(id(1));
    made.deleteTask(id(1));
    made.clearCompleted();
    expect(made.pasteTasks('- a\n- b')).toBe(false);
    await settle();
    expect(repository.update).not.toHaveBeenCalled();
    expect(made.store.getSnapshot().content.tasks).toHaveLength(1);
  });
});

describe('saving', () => {
  it('typing saves once, 500 ms after the last change; other changes save at once', async () => {
    const { made, repository } = editor({ tasks: [task(1)] });
    made.updateTask(id(1), { text: 'M' });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    made.updateTask(id(1), { text: 'Mi' });
    expect(made.handle.isBusy()).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(repository.update).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(repository.update).toHaveBeenCalledTimes(1);
    expect(lastSaved(repository)).toMatchObject({ encrypted: true, tasks: [{ text: 'Mi' }] });
    made.toggleTask(id(1));
    await settle();
    expect(repository.update).toHaveBeenCalledTimes(2);
    expect(made.handle.isBusy()).toBe(false);
  });

  it('saves never overlap, and an older list never lands after a newer one', async () => {
    const repository = heldRepository();
    const { made } = editor({ tasks: [task(1)] }, { repository });
    made.addTask('A');
    made.addTask('B');
    await settle();
    expect(repository.calls).toHaveLength(1);
    repository.calls[0]!.reject(new Error('offline'));
    await settle();
    expect(repository.calls).toHaveLength(2);
    expect(repository.calls[1]!.content.tasks.map((one) => one.text)).toEqual(['Task 1', 'A', 'B']);
    repository.calls[1]!.resolve();
    await settle();
    expect(repository.overlapped()).toBe(false);
    expect(made.store.getSnapshot().saved.tasks).toHaveLength(3);
    expect(made.store.getSnapshot().saveError).toBeNull();
  });

  it.each([
    {
      name: 'a 409',
      error: new QuillmarkAPIError('Conflict', 'HTTP_ERROR', 409),
      text: 'This list changed elsewhere. Reload and try again.',
      conflict: true,
    },
    {
      name: 'a version conflict code',
      error: new QuillmarkAPIError('x', 'VERSION_CONFLICT', 400),
      text: 'This list changed elsewhere. Reload and try again.',
      conflict: true,
    },
    { name: 'another error shows its message', error: new Error('Disk full'), text: 'Disk full', conflict: false },
    {
      name: 'an error without a message',
      error: new Error(''),
      text: 'Could not save the task list.',
      conflict: false,
    },
  ])('$name: the error text and whether Reload is offered', async ({ error, text, conflict }) => {
    const repository = { update: vi.fn(async () => Promise.reject(error)) };
    const { made } = editor({ tasks: [task(1)] }, { repository });
    made.toggleTask(id(1));
    await settle();
    expect(made.store.getSnapshot()).toMatchObject({ saveError: text, conflict, saving: false });
    expect(made.store.getSnapshot().content.tasks[0]?.completed).toBe(true);
  });

  it('flushOrThrow fails while the list cannot be saved, so the host does not leave it', async () => {
    const repository = { update: vi.fn(async (): Promise<unknown> => Promise.reject(new Error('offline'))) };
    const { made } = editor({ tasks: [task(1)] }, { repository });
    made.updateTask(id(1), { text: 'changed' });
    await expect(made.handle.flushOrThrow()).rejects.toThrow('Could not save the task list.');
    expect(repository.update).toHaveBeenCalledTimes(1);
    repository.update.mockImplementation(async () => ({}));
    await expect(made.handle.flushOrThrow()).resolves.toBeUndefined();
  });

  it('flush skips the save when nothing changed', async () => {
    const { made, repository } = editor({ tasks: [task(1)] });
    await made.handle.flush();
    expect(repository.update).not.toHaveBeenCalled();
  });

  it('a change stamps the task it touched only', async () => {
    const { made } = editor({ tasks: [task(1), task(2, { updatedAt: '2020-01-01T00:00:00.000Z' })] });
    vi.setSystemTime(new Date('2026-12-15T08:00:00.000Z'));
    made.updateTask(id(1), { priority: 'high' }, 'now');
    const [first, second] = made.store.getSnapshot().content.tasks;
    expect(first?.updatedAt).toBe('2026-12-15T08:00:00.000Z');
    expect(second?.updatedAt).toBe('2020-01-01T00:00:00.000Z');
  });
});

describe('the notice', () => {
  it('goes after six seconds; a newer one replaces it', async () => {
    const { made } = editor({ tasks: [task(1), task(2)] });
    made.deleteTask(id(1));
    await vi.advanceTimersByTimeAsync(NOTICE_MS - 10);
    made.deleteTask(id(2));
    await vi.advanceTimersByTimeAsync(NOTICE_MS - 10);
    expect(made.store.getSnapshot().notice?.message).toBe('Task deleted');
    await vi.advanceTimersByTimeAsync(10);
    expect(made.store.getSnapshot().notice).toBeNull();
  });

  it('copying reports whether it worked', async () => {
    const { made } = editor({ tasks: [task(1)] }, { copyText: async () => false });
    await made.copyTaskText(id(1));
    expect(made.store.getSnapshot().notice?.message).toBe('Could not copy the text');
  });
});

describe('participants', () => {
  const bob = '22222222-2222-4222-8222-222222222222';
  const ann = '33333333-3333-4333-8333-333333333333';
  function lookup(overrides: Partial<ShareLookup>): ShareLookup {
    return {
      listShares: vi.fn(async () => []),
      getSharedAncestor: vi.fn(async () => null),
      getRecipientsByShareId: vi.fn(async () => []),
      ...overrides,
    };
  }

  it('come from the live shares of the node, once', async () => {
    const shares = lookup({
      listShares: vi.fn(async () => [
        { sharerUserId: ME.id, sharerUsername: 'me', recipientUserId: bob, recipientUsername: 'bob', revokedAt: null },
        {
          sharerUserId: ME.id,
          sharerUsername: 'me',
          recipientUserId: ann,
          recipientUsername: 'ann',
          revokedAt: '2026-01-01',
        },
      ]),
    });
    const { made } = editor({ tasks: [] }, { shares });
    await made.loadParticipants();
    await made.loadParticipants();
    expect(made.store.getSnapshot().participants.map((one) => one.username)).toEqual(['me', 'bob']);
    expect(shares.listShares).toHaveBeenCalledTimes(1);
  });

  it('else from the shared folder above; a failure gives nobody and the next request asks again', async () => {
    const shares = lookup({
      getSharedAncestor: vi.fn(async () => ({ shareId: 's1' })),
      getRecipientsByShareId: vi.fn(async () => [{ recipientUserId: ann, recipientUsername: 'ann' }]),
    });
    const { made } = editor({ tasks: [] }, { shares });
    await made.loadParticipants();
    expect(made.store.getSnapshot().participants.map((one) => one.username)).toEqual(['ann']);
    const failing = lookup({ listShares: vi.fn(async () => Promise.reject(new Error('offline'))) });
    const { made: other } = editor({ tasks: [] }, { shares: failing });
    await other.loadParticipants();
    await other.loadParticipants();
    expect(other.store.getSnapshot().participants).toEqual([]);
    expect(failing.listShares).toHaveBeenCalledTimes(2);
  });
});

describe('content from the host', () => {
  it('repairs content that is not a valid list, and new content resets what was going on', async () => {
    const { made } = editor({ tasks: [{ text: 'kept', completed: false }, { text: 3 }] });
    expect(made.store.getSnapshot().content.tasks.map((one) => [one.number, one.text])).toEqual([[1, 'kept']]);
    made.openComposer();
    made.replaceContent({ content: 'garbage' });
    expect(made.store.getSnapshot()).toMatchObject({ content: { tasks: [] }, composerOpen: false, notice: null });
  });

  it('the host reading back what was just saved ends no edit and keeps the composer open', async () => {
    const { made, repository } = editor({ tasks: [task(1)] });
    made.addTask('Bread');
    await settle();
    made.openComposer();
    made.replaceContent({ content: JSON.parse(JSON.stringify(lastSaved(repository))) });
    expect(made.store.getSnapshot().composerOpen).toBe(true);
    made.replaceContent({ content: { tasks: [task(1, { text: 'changed elsewhere' })] } });
    expect(made.store.getSnapshot()).toMatchObject({
      composerOpen: false,
      content: { tasks: [{ text: 'changed elsewhere' }] },
    });
  });

  it('prints the export text under the title', () => {
    const { made } = editor({ tasks: [task(2, { text: 'Bread', completed: true, priority: 'low', tags: ['shop'] })] });
    expect(made.handle.getPrintBodyHtml()).toBe('Groceries\n\n#2 [x] Bread (done, low, #shop)');
  });
});
