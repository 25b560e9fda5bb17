import { describe, expect, it } from 'vitest';

import { isCalendarDate, normalizeTags, parseTodoContent, taskStatus, type TodoTask } from './todo-content';

const A = '0b6d2c7e-3f4a-4c8b-9d1e-2a3b4c5d6e7f';
const B = '1c7e3d8f-4a5b-4d9c-8e2f-3b4c5d6e7f80';
const USER = '2d8f4e90-5b6c-4ea0-af30-4c5d6e7f8091';
const NEW_1 = '3e9a5fa1-6c7d-4fb1-8a41-5d6e7f8091a2';
const NEW_2 = '4fab60b2-7d8e-4ac2-9b52-6e7f8091a2b3';

// Ids a repaired task gets, in order, so the results can be compared whole.
function idsFrom(...ids: string[]): () => string {
  const queue = [...ids];
  return () => queue.shift() ?? 'no id left';
}

function task(fields: Partial<Record<keyof TodoTask, unknown>> & Record<string, unknown>) {
  return { text: 'Task', completed: false, ...fields };
}

describe('parseTodoContent', () => {
  it.each([
    { name: 'a value that is not an object', value: 'tasks' },
    { name: 'null', value: null },
    { name: 'tasks that are not a list', value: { tasks: { 0: task({}) } } },
    { name: 'an array', value: [task({})] },
  ])('gives an empty list for $name', ({ value }) => {
    expect(parseTodoContent(value)).toEqual({ tasks: [] });
  });

  it('numbers 3, 3 and none as 3, 4 and 5', () => {
    const { tasks } = parseTodoContent(
      { tasks: [task({ id: A, number: 3 }), task({ id: B, number: 3 }), task({ id: A })] },
      idsFrom(NEW_1),
    );
    expect(tasks.map((entry) => entry.number)).toEqual([3, 4, 5]);
    expect(tasks.map((entry) => entry.id)).toEqual([A, B, NEW_1]);
  });

  it.each([
    { name: 'zero', number: 0 },
    { name: 'a fraction', number: 1.5 },
    { name: 'a text', number: '2' },
  ])('gives a number after the highest in place of $name', ({ number }) => {
    const { tasks } = parseTodoContent({ tasks: [task({ id: A, number: 7 }), task({ id: B, number })] });
    expect(tasks[1]?.number).toBe(8);
  });

  it('keeps the first of two equal ids, counting upper and lower case as one, and replaces ids that are no UUIDs', () => {
    const { tasks } = parseTodoContent(
      { tasks: [task({ id: A, number: 1 }), task({ id: A.toUpperCase(), number: 2 }), task({ id: 'abc', number: 3 })] },
      idsFrom(NEW_1, NEW_2),
    );
    expect(tasks.map((entry) => entry.id)).toEqual([A, NEW_1, NEW_2]);
  });

  it('drops whole tasks without a text or a boolean completed, and entries that are no objects', () => {
    const { tasks } = parseTodoContent({
      tasks: [task({ id: A, number: 1 }), { id: B, text: 'x', completed: 'yes' }, { completed: true }, 7, null],
    });
    expect(tasks).toHaveLength(1);
  });

  it('keeps the fields that are valid and drops the rest', () => {
    const [kept] = parseTodoContent({
      tasks: [
        task({
          id: A,
          number: 1,
          createdAt: '2026-01-02T03:04:05Z',
          updatedAt: 5,
          priority: 'urgent',
          dueDate: '2024-02-29',
          description: '  Call back  ',
          status: 'on_hold',
          assigneeUserId: USER,
          assigneeUsername: '  ana ',
          colour: 'red',
        }),
      ],
    }).tasks;
    expect(kept).toEqual({
      id: A,
      number: 1,
      text: 'Task',
      completed: false,
      createdAt: '2026-01-02T03:04:05Z',
      dueDate: '2024-02-29',
      description: 'Call back',
      status: 'on_hold',
      assigneeUserId: USER,
      assigneeUsername: 'ana',
    });
  });

  it.each([
    { name: 'a due date of 30 February', fields: { dueDate: '2026-02-30' } },
    { name: 'a due date in another form', fields: { dueDate: '2026-2-3' } },
    { name: 'a description of spaces only', fields: { description: '   ' } },
    { name: 'a blank assignee name', fields: { assigneeUsername: ' ' } },
    { name: 'an assignee id that is no UUID', fields: { assigneeUserId: 'ana' } },
    { name: 'tags of which none is left', fields: { tags: ['#', '  ', 7] } },
  ])('drops $name', ({ fields }) => {
    const [kept] = parseTodoContent({ tasks: [task({ id: A, number: 1, ...fields })] }).tasks;
    expect(kept).toEqual({ id: A, number: 1, text: 'Task', completed: false });
  });

  it('keeps only valid user view settings, filter and sort, and drops every other field', () => {
    const content = parseTodoContent({
      tasks: [],
      userPrefs: {
        [USER]: { sort: 'priority', showCompleted: false, colour: 'red' },
        ana: { sort: 'title' },
        [A]: { colour: 'red', showNumbers: 'yes' },
        [B]: 'title',
      },
      filter: 'open',
      sort: 'dueDate',
      encrypted: true,
      extra: 1,
    });
    expect(content).toEqual({
      tasks: [],
      userPrefs: { [USER]: { sort: 'priority', showCompleted: false } },
      filter: 'open',
      sort: 'dueDate',
    });
  });

  it('reads only the first 500 view settings and drops userPrefs with none left', () => {
    const many: Record<string, unknown> = {};
    for (let index = 0; index < 501; index += 1) {
      many[`${index.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`] = { rowTags: true };
    }
    expect(Object.keys(parseTodoContent({ tasks: [], userPrefs: many }).userPrefs ?? {})).toHaveLength(500);
    expect(parseTodoContent({ tasks: [], userPrefs: ['x'], filter: 'later', sort: 'size' })).toEqual({ tasks: [] });
  });
});

describe('normalizeTags', () => {
  it('reads a hash-tagged word, the same word in other case and two spaced words as the word and two hyphened words', () => {
    expect(normalizeTags(['#Work', 'work', '  big   plan  '])).toEqual(['Work', 'big-plan']);
  });

  it('drops tags longer than 40 characters and keeps at most 20', () => {
    expect(normalizeTags(['x'.repeat(41), 'y'.repeat(40)])).toEqual(['y'.repeat(40)]);
    expect(normalizeTags(Array.from({ length: 25 }, (_, index) => `t${index}`))).toHaveLength(20);
  });
});

describe('isCalendarDate', () => {
  it.each([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2026-02-30', false],
    ['2026-04-31', false],
    ['2026-12-31', true],
    ['2026-13-01', false],
    ['2026-00-10', false],
    ['2026-01-00', false],
    ['1900-02-29', false],
    ['2000-02-29', true],
    ['0012-01-31', true],
  ])('%s is a real day: %s', (text, real) => {
    expect(isCalendarDate(text)).toBe(real);
  });
});

describe('taskStatus', () => {
  it.each([
    [{ status: 'done', completed: false }, 'done'],
    [{ completed: false }, 'not_started'],
    [{ completed: true }, 'done'],
    [{ status: 'on_hold', completed: true }, 'on_hold'],
  ] as const)('of %j is %s', (fields, status) => {
    expect(taskStatus(fields)).toBe(status);
  });
});
