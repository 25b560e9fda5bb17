import { useEffect } from 'preact/hooks';

import type { NativeEventName, Unsubscribe } from './bridge';
import { INTEGRATION_PREFS_CHANGED } from './integration';

// Locks the workspace after the window has been in the background for the minutes the user chose (integration
// preferences, "lockAfterMinutes"; 0 never locks). Losing focus or the host hiding the window starts the countdown
// from zero; focus or the host showing the window again cancels it.
//
// A page whose window is hidden may have its timers held back by the web view, so the countdown also keeps its
// wall-clock deadline: coming back after the deadline has passed locks at once instead of cancelling.

export const PREFS_CHANGED_EVENT = INTEGRATION_PREFS_CHANGED;

export interface AutoLockDependencies {
  /** The integration preferences' "lockAfterMinutes". */
  readMinutes(): Promise<number>;
  listenNative(event: NativeEventName, handler: () => void): Promise<Unsubscribe>;
  readonly window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  hasFocus(): boolean;
  now(): number;
}

export interface AutoLock {
  dispose(): void;
}

export function startAutoLock(deps: AutoLockDependencies, lock: () => void): AutoLock {
  let minutes = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let deadline: number | null = null;
  let disposed = false;

  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    deadline = null;
  };
  const fire = () => {
    stop();
    if (!disposed) lock();
  };
  const start = () => {
    stop();
    if (disposed || minutes <= 0) return;
    const delay = minutes * 60_000;
    deadline = deps.now() + delay;
    timer = setTimeout(fire, delay);
  };
  const back = () => {
    if (deadline !== null && deps.now() >= deadline) fire();
    else stop();
  };
  const reload = () => {
    deps
      .readMinutes()
      .then((value) => {
        if (disposed) return;
        minutes = value;
        if (deps.hasFocus()) stop();
        else start();
      })
      .catch(() => undefined); // the previous minutes stay
  };

  const windowEvents: Array<[string, () => void]> = [
    ['blur', start],
    ['focus', back],
    [PREFS_CHANGED_EVENT, reload],
  ];
  for (const [name, handler] of windowEvents) deps.window.addEventListener(name, handler);
  const nativeStops: Unsubscribe[] = [];
  for (const [name, handler] of [
    ['window-hidden', start],
    ['window-shown', back],
  ] as const) {
    deps
      .listenNative(name, handler)
      .then((unsubscribe) => (disposed ? unsubscribe() : nativeStops.push(unsubscribe)))
      .catch(() => undefined);
  }
  reload();

  return {
    dispose() {
      disposed = true;
      stop();
      for (const [name, handler] of windowEvents) deps.window.removeEventListener(name, handler);
      for (const unsubscribe of nativeStops.splice(0)) unsubscribe();
    },
  };
}

/** The workspace's auto-lock: mounted with it, started over when the lock action changes. */
export function useAutoLockWith(lock: () => void, deps: AutoLockDependencies): void {
  useEffect(() => {
    const autoLock = startAutoLock(deps, lock);
    return () => autoLock.dispose();
  }, [lock, deps]);
}
