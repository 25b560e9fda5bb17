import { describe, expect, it } from 'vitest';

import type { TodoContent, TodoTask } from '../formats/todo-content';
import { dayDistance, dueKind, localDateText, nextWeekText, pickedDueDate, shortDueDate } from './todo-dates';
import { todoExportText } from './todo-export';
import {
  applySuggestion,
  assigneeChoices,
  extractInlineTags,
  listTags,
  moveOnto,
  parsePastedTasks,
  partialTagAt,
  sortTasks,
  stampChanges,
  tagSuggestions,
  takeFinishedTags,
} from './todo-model';

const collator = new Intl.Collator('en', { sensitivity: 'base' });

function task(number: number, fields: Partial<TodoTask> = {}): TodoTask {
  return {
    id: `00000000-0000-4000-8000-${String(number).padStart(12, '0')}`,
    number,
    text: `Task ${number}`,
    completed: false,
    ...fields,
  };
}

describe('tags typed into titles', () => {
  it.each([
    { name: 'a trailing tag leaves the title', text: 'Buy milk #shop', expected: { text: 'Buy milk', tags: ['shop'] } },
    {
      name: 'a tag in the middle closes the gap',
      text: 'Buy  #shop milk',
      expected: { text: 'Buy milk', tags: ['shop'] },
    },
    { name: 'digits only stay in the text', text: 'Call #42 now', expected: { text: 'Call #42 now', tags: [] } },
    {
      name: 'a word over 40 characters stays',
      text: `Plan #${'x'.repeat(41)}`,
      expected: { text: `Plan #${'x'.repeat(41)}`, tags: [] },
    },
    {
      name: 'exactly 40 characters is a tag',
      text: `Plan #${'y'.repeat(40)}`,
      expected: { text: 'Plan', tags: ['y'.repeat(40)] },
    },
    { name: 'a "#" inside a word is not a tag', text: 'C# course', expected: { text: 'C# course', tags: [] } },
    { name: 'a title of one tag word becomes empty', text: '#shop', expected: { text: '', tags: ['shop'] } },
  ])('$name', ({ text, expected }) => {
    expect(extractInlineTags(text)).toEqual(expected);
  });

  it('while typing, a tag finished by a space before the caret goes to the tags and the caret follows', () => {
    expect(takeFinishedTags('Milk #shop more', 11)).toEqual({ text: 'Milk more', caret: 5, tags: ['shop'] });
    expect(takeFinishedTags('Milk #shop', 10)).toBeNull();
    expect(takeFinishedTags('Milk #12 ', 9)).toBeNull();
  });

  it('suggests list tags by prefix, leaving out the task own, at most 8', () => {
    const tags = listTags(
      [
        task(1, { tags: ['Shop', 'school'] }),
        task(2, { tags: ['shop', 'work', ...'abcdefghij'.split('').map((c) => `s${c}`)] }),
      ],
      collator,
    );
    expect(tags.slice(0, 4)).toEqual(['sa', 'sb', 'sc', 'school']);
    expect(tags).toContain('Shop');
    expect(tags).not.toContain('shop');
    expect(partialTagAt('Milk #sh', 8)).toBe('sh');
    expect(partialTagAt('Milk #sh x', 8)).toBe('sh');
    expect(partialTagAt('Milk#sh', 7)).toBeNull();
    expect(partialTagAt('Milk #shop', 8)).toBeNull();
    expect(tagSuggestions('s', tags, { tags: ['sa'] })).toHaveLength(8);
    expect(tagSuggestions('S', tags, { tags: ['sa'] })[0]).toBe('sb');
  });

  it('taking a suggestion removes the partial word and the spaces after it when nothing is before', () => {
    expect(applySuggestion('#sh  milk', 3, 'sh', 'shop')).toEqual({ text: 'milk', caret: 0, tags: ['shop'] });
    expect(applySuggestion('Buy #sh', 7, 'sh', 'shop')).toEqual({ text: 'Buy ', caret: 4, tags: ['shop'] });
  });
});

describe('sorting', () => {
  const list = [
    task(1, { text: 'b', dueDate: '2026-03-01', priority: 'low', createdAt: '2026-01-02T00:00:00.000Z' }),
    task(2, { text: 'Á', status: 'in_progress' }),
    task(3, { text: 'c', dueDate: '2026-01-01', priority: 'high', createdAt: '2026-01-01T00:00:00.000Z' }),
    task(4, { text: 'a', completed: true }),
    task(5, { text: 'd', status: 'cancelled', priority: 'medium' }),
  ];
  it.each([
    { sort: 'manual', order: [1, 2, 3, 4, 5] },
    { sort: 'dueDate', order: [3, 1, 2, 4, 5] },
    { sort: 'priority', order: [3, 5, 1, 2, 4] },
    { sort: 'status', order: [1, 3, 2, 4, 5] },
    // Case and accents do not count, so "Á" and "a" are equal and keep their list order.
    { sort: 'title', order: [2, 4, 1, 3, 5] },
    { sort: 'created', order: [3, 1, 2, 4, 5] },
  ] as const)('$sort puts tasks without the value last, stably', ({ sort, order }) => {
    expect(sortTasks([...list], sort, collator).map((one) => one.number)).toEqual(order);
  });
});

describe('moving onto another task', () => {
  const list = [task(1), task(2), task(3), task(4)];
  it.each([
    { name: 'downwards lands after the target', id: 1, target: 3, order: [2, 3, 1, 4] },
    { name: 'upwards lands before the target', id: 4, target: 2, order: [1, 4, 2, 3] },
  ])('$name', ({ id, target, order }) => {
    const moved = moveOnto(list, task(id).id, task(target).id);
    expect(moved?.map((one) => one.number)).toEqual(order);
  });
  it('onto itself or a task that is gone does nothing', () => {
    expect(moveOnto(list, task(1).id, task(1).id)).toBeNull();
    expect(moveOnto(list, task(1).id, task(9).id)).toBeNull();
  });
});

describe('pasting a list', () => {
  it.each([
    { name: 'one bulleted line is an ordinary paste', text: '- milk', tasks: null },
    { name: 'a line that is not a list line makes it ordinary', text: '- milk\nbread\n- eggs', tasks: null },
    {
      name: 'bullets, numbers and boxes lose their marks; a ticked box is done',
      text: '- milk\r\n* [x] bread\n  2) eggs\n\n• [ ] jam\n3. [X]',
      tasks: [
        { text: 'milk', completed: false },
        { text: 'bread', completed: true },
        { text: 'eggs', completed: false },
        { text: 'jam', completed: false },
      ],
    },
  ])('$name', ({ text, tasks }) => {
    expect(parsePastedTasks(text)).toEqual(tasks);
  });

  it('250 box lines give 200 tasks', () => {
    const text = Array.from({ length: 250 }, (_, index) => `[ ] item ${index + 1}`).join('\n');
    const tasks = parsePastedTasks(text);
    expect(tasks).toHaveLength(200);
    expect(tasks?.[199]?.text).toBe('item 200');
  });
});

describe('stamping changes', () => {
  const now = new Date('2026-05-04T10:00:00.000Z');
  it('only a task whose fields differ gets a new time; an unchanged copy keeps its old one', () => {
    const before: TodoContent = {
      tasks: [task(1, { updatedAt: '2026-01-01T00:00:00.000Z' }), task(2, { updatedAt: '2026-01-01T00:00:00.000Z' })],
    };
    const after: TodoContent = {
      tasks: [{ ...before.tasks[0]!, text: 'changed' }, { ...before.tasks[1]!, updatedAt: 'bogus' }, task(3)],
    };
    const stamped = stampChanges(before, after, now);
    expect(stamped.tasks.map((one) => one.updatedAt)).toEqual([
      '2026-05-04T10:00:00.000Z',
      '2026-01-01T00:00:00.000Z',
      undefined,
    ]);
  });
});

describe('dates', () => {
  // 2026-12-14 is a Monday.
  const monday = new Date(2026, 11, 14, 9);
  it.each([
    { name: 'on a Monday next week is seven days on', now: monday, expected: '2026-12-21' },
    { name: 'on a Sunday it is the day after', now: new Date(2026, 11, 20, 23), expected: '2026-12-21' },
    { name: 'on a Wednesday the coming Monday', now: new Date(2026, 11, 16, 0, 5), expected: '2026-12-21' },
  ])('$name', ({ now, expected }) => {
    expect(nextWeekText(now)).toBe(expected);
  });

  it.each([
    { name: 'past due and open is overdue', fields: { dueDate: '2026-12-13' }, kind: 'overdue' },
    { name: 'today', fields: { dueDate: '2026-12-14' }, kind: 'today' },
    { name: 'tomorrow', fields: { dueDate: '2026-12-15' }, kind: 'tomorrow' },
    {
      name: 'past due but done shows the plain date',
      fields: { dueDate: '2026-12-01', completed: true },
      kind: 'later',
    },
    { name: 'past due but cancelled too', fields: { dueDate: '2026-12-01', status: 'cancelled' }, kind: 'later' },
    { name: 'no date', fields: {}, kind: null },
  ] as const)('$name', ({ fields, kind }) => {
    expect(dueKind(task(1, fields), monday)).toBe(kind);
  });

  it('the picker ignores years before 1900 and days that do not exist', () => {
    expect(pickedDueDate('1899-12-31')).toBeNull();
    expect(pickedDueDate('1900-01-01')).toBe('1900-01-01');
    expect(pickedDueDate('2026-02-30')).toBeNull();
    expect(pickedDueDate('')).toBeNull();
  });

  it('short dates add the year only for another year, in the interface language', () => {
    expect(shortDueDate('2026-03-05', 'en-US', monday)).toBe('Mar 5');
    expect(shortDueDate('2027-03-05', 'en-US', monday)).toBe('Mar 5, 2027');
    expect(shortDueDate('2026-03-05', 'de-DE', monday)).toBe('5. März');
  });

  it.each([
    { stamp: new Date(2026, 11, 14, 0, 1).toISOString(), expected: { kind: 'days', days: 0 } },
    { stamp: new Date(2026, 11, 13, 23, 59).toISOString(), expected: { kind: 'days', days: 1 } },
    { stamp: new Date(2026, 11, 8, 12).toISOString(), expected: { kind: 'days', days: 6 } },
    { stamp: new Date(2026, 11, 7, 12).toISOString(), expected: { kind: 'date' } },
    { stamp: new Date(2026, 11, 15, 12).toISOString(), expected: { kind: 'date' } },
    { stamp: 'not a time', expected: null },
  ])('created label for $stamp', ({ stamp, expected }) => {
    const distance = dayDistance(stamp, monday);
    if (expected === null) expect(distance).toBeNull();
    else expect(distance).toMatchObject(expected);
  });

  it('formats the local day, not the UTC one', () => {
    expect(localDateText(new Date(2026, 0, 2, 0, 30))).toBe('2026-01-02');
  });
});

describe('the export text', () => {
  it('writes each task with its marks, closed ones included, and indents descriptions', () => {
    const list: TodoContent = {
      tasks: [
        task(1, {
          text: 'Milk',
          status: 'on_hold',
          dueDate: '2026-01-02',
          assigneeUsername: 'ann',
          description: 'a\nb',
        }),
        task(2, { text: 'Bread', completed: true, priority: 'low', tags: ['shop'] }),
        task(3, { text: 'Eggs', tags: ['a', 'b'], status: 'not_started' }),
      ],
    };
    expect(todoExportText('  Groceries ', list, 'Untitled')).toBe(
      [
        'Groceries',
        '',
        '#1 [ ] Milk (on hold, due 2026-01-02, @ann)',
        '    a',
        '    b',
        '#2 [x] Bread (done, low, #shop)',
        '#3 [ ] Eggs (#a #b)',
      ].join('\n'),
    );
  });

  it('an empty list prints its heading alone; a blank title is Untitled', () => {
    expect(todoExportText('Groceries', { tasks: [] }, 'Untitled')).toBe('Groceries');
    expect(todoExportText(' ', { tasks: [] }, 'Untitled')).toBe('Untitled');
  });
});

describe('assignee choices', () => {
  const me = { id: '11111111-1111-4111-8111-111111111111', username: 'me' };
  const bob = { userId: '22222222-2222-4222-8222-222222222222', username: 'bob' };
  it('none without another participant or a foreign assignee', () => {
    expect(assigneeChoices(task(1), me, [{ userId: me.id, username: 'me' }])).toBeNull();
    expect(assigneeChoices(task(1), null, [bob])).toBeNull();
  });
  it('me, the others, and a stored assignee who is gone as a choice that cannot be picked', () => {
    const gone = '33333333-3333-4333-8333-333333333333';
    const choices = assigneeChoices(task(1, { assigneeUserId: gone, assigneeUsername: 'eve' }), me, [bob]);
    expect(choices?.map((choice) => [choice.kind, choice.username])).toEqual([
      ['me', 'me'],
      ['participant', 'bob'],
      ['absent', 'eve'],
    ]);
  });
});
