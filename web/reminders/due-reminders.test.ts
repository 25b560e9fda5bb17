import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import type { ReminderPrefs } from '../shell';
import { ALL_REMINDER_IDS, type ReminderNode } from './due-reminder-plan';
import {
  DAY_CHECK_INTERVAL_MS,
  DueReminderScheduler,
  type RepositoryReader,
  type VaultReader,
} from './due-reminder-scheduler';
import {
  createRemindersBridge,
  decodeReminderPermission,
  type PlannedReminder,
  type ReminderPermission,
} from './reminders-bridge';

const USER = '6c9f3f5e-1a2b-4c3d-8e9f-0a1b2c3d4e5f';
const OTHER = '7d0a4a6f-2b3c-4d4e-9f0a-1b2c3d4e5f60';
const ENABLED: ReminderPrefs = { enabled: true, hour: 8, minute: 0, showTaskNames: false };

let taskCounter = 0;
function task(text: string, dueDate: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  taskCounter += 1;
  const id = `00000000-0000-4000-8000-${String(taskCounter).padStart(12, '0')}`;
  return { id, number: taskCounter, text, completed: false, dueDate, ...extra };
}

function list(nodeId: string, tasks: Record<string, unknown>[], extra: Partial<ReminderNode> = {}): ReminderNode {
  return { nodeId, parentNodeId: null, ownerUserId: USER, metadata: { type: 'todo' }, content: { tasks }, ...extra };
}

function folder(nodeId: string, parentNodeId: string | null, extraProtected = false): ReminderNode {
  return {
    nodeId,
    parentNodeId,
    ownerUserId: USER,
    metadata: { type: 'folder', ...(extraProtected ? { extraProtected } : {}) },
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

/** The host's reminder commands as calls, and an open vault of the given nodes. */
function harness(nodes: ReminderNode[], prefs: ReminderPrefs = ENABLED) {
  const calls: string[] = [];
  const scheduled: PlannedReminder[][] = [];
  const fetched: string[][] = [];
  let permissionGate: Promise<void> | null = null;
  let prefsGate: Promise<void> | null = null;
  const state = {
    prefs,
    permission: 'granted' as ReminderPermission,
    userId: USER as string | null,
    scheduleFailures: 0,
  };
  const store: VaultReader = {
    getMeta: async () => ({ userId: state.userId }) as Awaited<ReturnType<VaultReader['getMeta']>>,
  };
  const repository = {
    getTreeNodes: async () => nodes.map(({ content: _content, ...node }) => node),
    getTaskListBodies: async (skip?: (nodeId: string) => boolean) => {
      const bodies = nodes.filter((node) => node.metadata['type'] === 'todo' && skip?.(node.nodeId) !== true);
      fetched.push(bodies.map((node) => node.nodeId));
      return bodies;
    },
  } as unknown as RepositoryReader;
  const listeners = new Set<() => void>();
  const resets: ReminderPrefs[] = [];
  const logged: unknown[] = [];
  const scheduler = new DueReminderScheduler({
    bridge: {
      permission: async () => {
        calls.push('permission');
        if (permissionGate !== null) await permissionGate;
        return state.permission;
      },
      cancel: async (ids) => {
        calls.push('cancel');
        expect(ids).toEqual(ALL_REMINDER_IDS);
        return null;
      },
      schedule: async (plan) => {
        calls.push('schedule');
        scheduled.push([...plan]);
        if (state.scheduleFailures > 0) {
          state.scheduleFailures -= 1;
          throw new Error('REMINDERS_REFUSED');
        }
        return null;
      },
    },
    loadPrefs: async () => {
      if (prefsGate !== null) await prefsGate;
      return state.prefs;
    },
    onPrefsChanged: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    resetPrefs: async (defaults) => {
      resets.push(defaults);
    },
    translate: (key, values) => String(Translator.t(key, values ?? {})),
    now: () => new Date(),
    log: (_message, error) => logged.push(error),
  });
  return {
    scheduler,
    calls,
    scheduled,
    fetched,
    state,
    resets,
    logged,
    listeners,
    resume: () => scheduler.resume(store, repository),
    gatePermission() {
      const gate = deferred<void>();
      permissionGate = gate.promise;
      return () => {
        permissionGate = null;
        gate.resolve();
      };
    },
    gatePrefs() {
      const gate = deferred<void>();
      prefsGate = gate.promise;
      return () => {
        prefsGate = null;
        gate.resolve();
      };
    },
  };
}

function summary(plan: readonly PlannedReminder[]) {
  return plan.map(({ id, at, title, body, nodeId }) => ({
    id,
    at: `${at.getMonth() + 1}/${at.getDate()} ${at.getHours()}:${String(at.getMinutes()).padStart(2, '0')}`,
    title,
    body,
    nodeId,
  }));
}

beforeEach(async () => {
  vi.useFakeTimers();
  await Translator.changeLanguage('en');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('due-reminder planning', () => {
  interface Case {
    readonly name: string;
    readonly now: Date;
    readonly nodes: ReminderNode[];
    readonly prefs?: ReminderPrefs;
    readonly plan: ReturnType<typeof summary>;
    readonly fetched?: string[];
  }
  const TEN = new Date(2026, 2, 10, 10, 0);
  const SEVEN = new Date(2026, 2, 10, 7, 0);
  const cases: Case[] = [
    {
      name: 'at 10:00 with the time 08:00, today is over: tomorrow counts today as overdue',
      now: TEN,
      nodes: [list('A', [task('a', '2026-03-10'), task('b', '2026-03-11')])],
      plan: [
        {
          id: 710001,
          at: '3/11 8:00',
          title: '1 task due today',
          body: 'Plus 1 overdue task. Click to review.',
          nodeId: 'A',
        },
      ],
    },
    {
      name: 'now exactly at the slot: the slot is skipped',
      now: new Date(2026, 2, 10, 8, 0),
      nodes: [list('A', [task('a', '2026-03-10')])],
      plan: [{ id: 710001, at: '3/11 8:00', title: '1 overdue task', body: 'Click to review.', nodeId: 'A' }],
    },
    {
      name: 'overdue only, today still ahead: one reminder today',
      now: SEVEN,
      nodes: [list('A', [task('a', '2026-03-08'), task('b', '2026-03-09')])],
      plan: [{ id: 710000, at: '3/10 8:00', title: '2 overdue tasks', body: 'Click to review.', nodeId: 'A' }],
    },
    {
      name: 'names shown, the blank fourth only counted',
      now: SEVEN,
      prefs: { ...ENABLED, showTaskNames: true },
      nodes: [
        list('A', [
          task('Pay rent', '2026-03-10'),
          task(' Call the bank ', '2026-03-10'),
          task('Taxes', '2026-03-01'),
          task('   ', '2026-03-02'),
        ]),
      ],
      plan: [
        {
          id: 710000,
          at: '3/10 8:00',
          title: '2 tasks due today',
          body: 'Pay rent, Call the bank, Taxes and 1 more (2 overdue)',
          nodeId: 'A',
        },
      ],
    },
    {
      name: 'two lists in one slot: no list to open',
      now: SEVEN,
      nodes: [list('A', [task('a', '2026-03-12')]), list('B', [task('b', '2026-03-12')])],
      plan: [{ id: 710002, at: '3/12 8:00', title: '2 tasks due today', body: 'Click to review.', nodeId: null }],
    },
    {
      name: "only the user's tasks: assigned to them, or unassigned in their own list",
      now: SEVEN,
      nodes: [
        list('A', [task('theirs', '2026-03-10', { assigneeUserId: OTHER })]),
        list(
          'B',
          [task('unassigned', '2026-03-10'), task('mine', '2026-03-11', { assigneeUserId: USER.toUpperCase() })],
          { ownerUserId: OTHER },
        ),
      ],
      plan: [{ id: 710001, at: '3/11 8:00', title: '1 task due today', body: 'Click to review.', nodeId: 'B' }],
    },
    {
      name: 'done or cancelled by status, or completed: not reminded',
      now: SEVEN,
      nodes: [
        list('A', [
          task('done', '2026-03-10', { status: 'done' }),
          task('cancelled', '2026-03-10', { status: 'cancelled' }),
          task('completed', '2026-03-10', { completed: true }),
          task('not a date', '2026-02-30'),
          task('open', '2026-03-13', { status: 'on_hold' }),
        ]),
      ],
      plan: [{ id: 710003, at: '3/13 8:00', title: '1 task due today', body: 'Click to review.', nodeId: 'A' }],
    },
    {
      name: 'a list below an extra-protected folder is never fetched',
      now: SEVEN,
      nodes: [
        folder('F', null, true),
        folder('G', 'F'),
        list('L', [task('secret', '2026-03-10')], { parentNodeId: 'G' }),
        list('M', []),
      ],
      plan: [],
      fetched: ['M'],
    },
    {
      name: '14 days ahead: the last day of the horizon is planned, the day after is not',
      now: SEVEN,
      nodes: [list('A', [task('a', '2026-03-23'), task('b', '2026-03-24')])],
      plan: [{ id: 710013, at: '3/23 8:00', title: '1 task due today', body: 'Click to review.', nodeId: 'A' }],
    },
  ];

  it.each(cases)('$name', async (c) => {
    vi.setSystemTime(c.now);
    const h = harness(c.nodes, c.prefs ?? ENABLED);
    await h.resume();
    expect(summary(h.scheduled[0] ?? [])).toEqual(c.plan);
    expect(h.calls).toEqual(['permission', 'cancel', ...(c.plan.length > 0 ? ['schedule'] : [])]);
    if (c.fetched !== undefined) expect(h.fetched).toEqual([c.fetched]);
    h.scheduler.dispose();
  });

  it('speaks the interface language of the moment', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness([list('A', [task('a', '2026-03-10'), task('b', '2026-03-10')])]);
    await Translator.changeLanguage('de');
    await h.resume();
    await Translator.changeLanguage('en');
    await h.scheduler.refresh();
    expect(h.scheduled.map((plan) => plan[0]?.title)).toEqual([
      Translator.t('reminders.notification.dueToday', { count: 2, lng: 'de' }),
      '2 tasks due today',
    ]);
    expect(h.scheduled[0]?.[0]?.title).not.toBe('2 tasks due today');
    h.scheduler.dispose();
  });
});

describe('DueReminderScheduler', () => {
  const nodes = () => [list('A', [task('a', '2026-03-11')])];

  it('an unchanged plan sends only the permission question; a first pass always cancels', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes(), { ...ENABLED, enabled: false });
    await h.resume();
    expect(h.calls).toEqual(['cancel']);
    h.state.prefs = ENABLED;
    h.listeners.forEach((listener) => listener());
    await vi.waitFor(() => expect(h.calls).toEqual(['cancel', 'permission', 'cancel', 'schedule']));
    await h.scheduler.refresh();
    expect(h.calls).toEqual(['cancel', 'permission', 'cancel', 'schedule', 'permission']);
    h.state.permission = 'unavailable';
    await h.scheduler.refresh();
    expect(h.calls.slice(5)).toEqual(['permission', 'cancel']);
    h.scheduler.dispose();
  });

  it('a burst of refreshes during a pass costs one more pass', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes());
    const open = h.gatePermission();
    const first = h.resume();
    await vi.waitFor(() => expect(h.calls).toEqual(['permission']));
    const burst = [h.scheduler.refresh(), h.scheduler.refresh(), h.scheduler.refresh()];
    open();
    await Promise.all([first, ...burst]);
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule', 'permission']);
    h.scheduler.dispose();
  });

  it('a pause during a pass: the pass finishes with its vault, and nothing plans afterwards', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes());
    const open = h.gatePermission();
    const first = h.resume();
    await vi.waitFor(() => expect(h.calls).toEqual(['permission']));
    const again = h.scheduler.refresh();
    h.scheduler.pause();
    open();
    await Promise.all([first, again]);
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule']);
    await h.scheduler.refresh();
    h.listeners.forEach((listener) => listener());
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule']);
  });

  it('a refresh whose preferences arrive after a pause plans nothing', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes());
    await h.resume();
    const loaded = h.gatePrefs();
    const late = h.scheduler.refresh();
    h.scheduler.pause();
    loaded();
    await late;
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule']);
  });

  it('after midnight the new day becomes day 0 within 30 minutes', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 23, 50));
    const h = harness(nodes());
    await h.resume();
    expect(h.scheduled.map((plan) => plan.map((entry) => entry.id))).toEqual([[710001]]);
    await vi.advanceTimersByTimeAsync(DAY_CHECK_INTERVAL_MS);
    await vi.waitFor(() =>
      expect(h.scheduled.map((plan) => plan.map((entry) => entry.id))).toEqual([[710001], [710000]]),
    );
    expect(summary(h.scheduled[1] ?? [])[0]?.at).toBe('3/11 8:00');
    h.scheduler.dispose();
  });

  it('a rejected command is logged and the whole plan is applied again next time', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes());
    h.state.scheduleFailures = 1;
    await h.resume();
    expect(h.logged).toEqual([new Error('REMINDERS_REFUSED')]);
    await h.scheduler.refresh();
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule', 'permission', 'cancel', 'schedule']);
    expect(h.scheduled).toHaveLength(2);
    h.scheduler.dispose();
  });

  it('clear cancels every id and writes the default preferences back', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 7, 0));
    const h = harness(nodes());
    await h.resume();
    await h.scheduler.clear();
    expect(h.calls).toEqual(['permission', 'cancel', 'schedule', 'cancel']);
    expect(h.resets).toEqual([{ enabled: false, hour: 8, minute: 0, showTaskNames: false }]);
    await h.resume();
    expect(h.calls.slice(4)).toEqual(['permission', 'cancel', 'schedule']);
    h.scheduler.dispose();
  });
});

describe('remindersBridge', () => {
  it.each([
    ['granted', 'granted'],
    ['prompt', 'prompt'],
    ['GRANTED', 'unavailable'],
    [true, 'unavailable'],
    [null, 'unavailable'],
  ])('reads the permission answer %j as %s', (answer, permission) => {
    expect(decodeReminderPermission(answer)).toBe(permission);
  });

  it('sends each reminder as local calendar fields', async () => {
    const sent: [string, unknown][] = [];
    const bridge = createRemindersBridge(async (name, args) => {
      sent.push([name, args]);
      return name === 'reminders_permission' ? 'granted' : name === 'reminders_request_permission' ? true : null;
    });
    expect(await bridge.permission()).toBe('granted');
    expect(await bridge.requestPermission()).toBe(true);
    expect(await bridge.cancel([710000, 710001])).toBeNull();
    await bridge.schedule([{ id: 710003, at: new Date(2026, 11, 31, 23, 59, 0), title: 'T', body: 'B', nodeId: null }]);
    expect(sent).toEqual([
      ['reminders_permission', undefined],
      ['reminders_request_permission', undefined],
      ['reminders_cancel', { ids: [710000, 710001] }],
      [
        'reminders_schedule',
        {
          reminders: [
            { id: 710003, year: 2026, month: 12, day: 31, hour: 23, minute: 59, title: 'T', body: 'B', nodeId: null },
          ],
        },
      ],
    ]);
  });
});
