// Decides when a sync runs: at once when the workspace becomes active, then 30 seconds after a success and after
// a growing pause after failures; a sync asked for while one runs follows it at once. Never two at a time.

import type { EngineRuntime, TimerHandle } from './runtime';
import type { SyncResult } from './sync-engine';

export const SYNC_INTERVAL_MS = 30_000;
export const FIRST_RETRY_DELAY_MS = 5_000;
export const MAX_RETRY_DELAY_MS = 60_000;
/** Failures are counted up to this many; the delay stops growing there. */
export const MAX_COUNTED_FAILURES = 5;

/** The pause after `failures` failures in a row. */
export function retryDelayMs(failures: number): number {
  return Math.min(FIRST_RETRY_DELAY_MS * 2 ** (failures - 1), MAX_RETRY_DELAY_MS);
}

export interface SyncScheduler {
  setActive(active: boolean): void;
  /** Runs a sync now (or right after the running one), forgetting earlier failures. */
  retry(): void;
  /** Final: no further sync runs. */
  stop(): void;
}

function failed(result: SyncResult | undefined): boolean {
  return (
    result === undefined || result.status === 'error' || result.status === 'offline' || result.status === 'pending'
  );
}

export function createSyncScheduler(
  run: () => Promise<SyncResult>,
  timers: Pick<EngineRuntime, 'setTimeout' | 'clearTimeout'>,
): SyncScheduler {
  let stopped = false;
  let active = false;
  let running = false;
  let rerunAsked = false;
  let failures = 0;
  let timer: TimerHandle | null = null;

  const clearTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };

  const tick = (): void => {
    if (stopped || !active) return;
    if (running) {
      rerunAsked = true;
      return;
    }
    clearTimer();
    running = true;
    void (async () => {
      let result: SyncResult | undefined;
      try {
        result = await run();
      } catch {
        result = undefined;
      }
      running = false;
      failures = failed(result) ? Math.min(failures + 1, MAX_COUNTED_FAILURES) : 0;
      const rerun = rerunAsked;
      rerunAsked = false;
      if (stopped || !active) return;
      const delay = rerun ? 0 : failures > 0 ? retryDelayMs(failures) : SYNC_INTERVAL_MS;
      clearTimer();
      timer = timers.setTimeout(tick, delay);
    })();
  };

  return {
    setActive(next) {
      if (stopped || next === active) return;
      active = next;
      clearTimer();
      if (active) {
        failures = 0;
        tick();
      }
    },
    retry() {
      failures = 0;
      tick();
    },
    stop() {
      stopped = true;
      active = false;
      rerunAsked = false;
      clearTimer();
    },
  };
}
