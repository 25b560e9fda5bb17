// @vitest-environment node
// The scheduler's timing under fake timers: back-off after failures, the interval after a success, and a retry
// during a run.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { SyncResult, SyncStatus } from './sync-engine';
import { createSyncScheduler, retryDelayMs } from './sync-scheduler';

const timers = {
  setTimeout: (callback: () => void, delayMs: number) => globalThis.setTimeout(callback, delayMs),
  clearTimeout: (handle: ReturnType<typeof globalThis.setTimeout>) => globalThis.clearTimeout(handle),
};

/** A run whose results come from a list; each run can be held open until the test lets it finish. */
function scriptedRun(statuses: readonly (SyncStatus | 'throw')[]) {
  const startedAt: number[] = [];
  let next = 0;
  let hold: Promise<void> | null = null;
  const run = async (): Promise<SyncResult> => {
    startedAt.push(Date.now());
    if (hold !== null) await hold;
    const status = statuses[Math.min(next, statuses.length - 1)] ?? 'ok';
    next += 1;
    if (status === 'throw') throw new Error('boom');
    return { status };
  };
  return {
    run,
    startedAt,
    holdRuns() {
      let release = () => undefined as void;
      hold = new Promise<void>((resolve) => {
        release = resolve;
      });
      return () => {
        hold = null;
        release();
      };
    },
  };
}

/** Seconds between consecutive run starts. */
function gaps(startedAt: readonly number[]): number[] {
  return startedAt.slice(1).map((time, i) => (time - (startedAt[i] ?? 0)) / 1000);
}

describe('SyncScheduler', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('waits 5, 10 and 20 s after three failures, then 30 s after a success', async () => {
    const script = scriptedRun(['error', 'offline', 'throw', 'ok', 'ok']);
    const scheduler = createSyncScheduler(script.run, timers);
    scheduler.setActive(true);
    await vi.advanceTimersByTimeAsync(5_000 + 10_000 + 20_000 + 30_000);
    expect(gaps(script.startedAt)).toEqual([5, 10, 20, 30]);
    scheduler.stop();
  });

  it('counts "pending" as a failure and "conflict" as a success', async () => {
    const script = scriptedRun(['pending', 'pending', 'conflict', 'ok']);
    const scheduler = createSyncScheduler(script.run, timers);
    scheduler.setActive(true);
    await vi.advanceTimersByTimeAsync(5_000 + 10_000 + 30_000);
    expect(gaps(script.startedAt)).toEqual([5, 10, 30]);
    scheduler.stop();
  });

  it('grows the pause to a minute and no further', () => {
    expect([1, 2, 3, 4, 5].map(retryDelayMs)).toEqual([5_000, 10_000, 20_000, 40_000, 60_000]);
  });

  it('runs exactly once right after a run during which a retry came', async () => {
    const script = scriptedRun(['ok']);
    const scheduler = createSyncScheduler(script.run, timers);
    const release = script.holdRuns();
    scheduler.setActive(true);
    await vi.advanceTimersByTimeAsync(1_000);
    scheduler.retry();
    scheduler.retry();
    expect(script.startedAt).toEqual([0]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(script.startedAt).toEqual([0, 1_000]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(script.startedAt).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(script.startedAt).toHaveLength(3);
    scheduler.stop();
  });

  it('runs nothing while inactive or once stopped, and restarts from no failures when activated', async () => {
    const script = scriptedRun(['error', 'error', 'error']);
    const scheduler = createSyncScheduler(script.run, timers);
    scheduler.retry();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.startedAt).toEqual([]);

    scheduler.setActive(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(script.startedAt).toHaveLength(2);
    scheduler.setActive(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(script.startedAt).toHaveLength(2);
    scheduler.setActive(true);
    expect(script.startedAt).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(script.startedAt).toHaveLength(4);

    scheduler.stop();
    scheduler.setActive(true);
    scheduler.retry();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(script.startedAt).toHaveLength(4);
  });
});
