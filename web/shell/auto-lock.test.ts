import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type AutoLockDependencies, PREFS_CHANGED_EVENT, startAutoLock } from './auto-lock';

function setUp(minutes = 5) {
  const target = new EventTarget();
  const native = new Map<string, () => void>();
  const deps = {
    readMinutes: vi.fn(async () => minutes),
    listenNative: vi.fn(async (event: string, handler: () => void) => {
      native.set(event, handler);
      return () => native.delete(event);
    }),
    window: target as unknown as AutoLockDependencies['window'],
    hasFocus: vi.fn(() => true),
    now: () => Date.now(),
  } satisfies AutoLockDependencies;
  const lock = vi.fn();
  const autoLock = startAutoLock(deps, lock);
  const fire = (name: string) => target.dispatchEvent(new Event(name));
  const nativeEvent = (name: string) => native.get(name)?.();
  return { deps, lock, autoLock, fire, nativeEvent, native };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('auto-lock', () => {
  it('locks 300,000 ms after the last blur', async () => {
    const { lock, fire } = setUp(5);
    await vi.advanceTimersByTimeAsync(0);
    fire('blur');
    await vi.advanceTimersByTimeAsync(299_999);
    expect(lock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('"window-hidden" starts the countdown from zero, and focus or "window-shown" cancels it', async () => {
    const { lock, fire, nativeEvent } = setUp(5);
    await vi.advanceTimersByTimeAsync(0);
    nativeEvent('window-hidden');
    await vi.advanceTimersByTimeAsync(200_000);
    fire('blur'); // starts over
    await vi.advanceTimersByTimeAsync(200_000);
    expect(lock).not.toHaveBeenCalled();
    fire('focus');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(lock).not.toHaveBeenCalled();
    nativeEvent('window-hidden');
    await vi.advanceTimersByTimeAsync(100_000);
    nativeEvent('window-shown');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(lock).not.toHaveBeenCalled();
  });

  it('coming back after the deadline locks even when the hidden page had its timer held back', async () => {
    const { lock, fire } = setUp(1);
    await vi.advanceTimersByTimeAsync(0);
    fire('blur');
    vi.setSystemTime(Date.now() + 61_000); // the wall clock moved on, the timer did not run
    fire('focus');
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('0 minutes never locks; a changed preference is read again and counts from then', async () => {
    const { deps, lock, fire } = setUp(0);
    await vi.advanceTimersByTimeAsync(0);
    fire('blur');
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(lock).not.toHaveBeenCalled();
    deps.readMinutes.mockResolvedValue(1);
    deps.hasFocus.mockReturnValue(false);
    fire(PREFS_CHANGED_EVENT);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('stops everything when disposed', async () => {
    const { autoLock, lock, fire, native } = setUp(1);
    await vi.advanceTimersByTimeAsync(0);
    fire('blur');
    autoLock.dispose();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(lock).not.toHaveBeenCalled();
    expect(native.size).toBe(0);
  });
});
