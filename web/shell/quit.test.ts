import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { NativeEvent } from './bridge';
import { createQuitHandshake, QUIT_SAVE_LIMIT_MS } from './quit';

function setup() {
  let quitHandler: ((event: NativeEvent) => void) | null = null;
  const calls: string[] = [];
  const bridge = {
    invokeNative: vi.fn((name: string) => {
      calls.push(name);
      return new Promise<never>(() => undefined); // the process ends; never answered
    }),
    listenNative: vi.fn((event: string, handler: (event: NativeEvent) => void) => {
      calls.push(`listen ${event}`);
      quitHandler = handler;
      return Promise.resolve(() => undefined);
    }),
  };
  const handshake = createQuitHandshake({ bridge: bridge as never });
  const requestQuit = (): void => quitHandler?.({ event: 'quit-requested', id: 1, payload: null });
  return { handshake, calls, requestQuit };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the quit handshake', () => {
  it('confirms at once when no save function is registered', async () => {
    const { handshake, calls, requestQuit } = setup();
    await handshake.listenQuitRequested();
    requestQuit();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['listen quit-requested', 'app_quit_ready']);
  });

  it('confirms after the save settles', async () => {
    const { handshake, calls, requestQuit } = setup();
    let finish: () => void = () => undefined;
    handshake.registerQuitSaver(() => new Promise<void>((resolve) => (finish = resolve)));
    await handshake.listenQuitRequested();
    requestQuit();
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).not.toContain('app_quit_ready');
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toContain('app_quit_ready');
  });

  it('gives a save that never settles 2000 ms, not longer', async () => {
    const { handshake, calls, requestQuit } = setup();
    handshake.registerQuitSaver(() => new Promise<void>(() => undefined));
    await handshake.listenQuitRequested();
    requestQuit();
    await vi.advanceTimersByTimeAsync(QUIT_SAVE_LIMIT_MS - 1);
    expect(calls).not.toContain('app_quit_ready');
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toContain('app_quit_ready');
  });

  it.each([
    {
      name: 'throws before returning a promise',
      save: (): Promise<void> => {
        throw new Error('disk full');
      },
    },
    { name: 'rejects', save: (): Promise<void> => Promise.reject(new Error('disk full')) },
  ])('logs a save that $name and quits anyway', async ({ save }) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { handshake, calls, requestQuit } = setup();
    handshake.registerQuitSaver(save);
    await handshake.listenQuitRequested();
    requestQuit();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toHaveBeenCalledWith('Could not save the open note before quitting:', new Error('disk full'));
    expect(calls).toContain('app_quit_ready');
  });

  it('does not log a rejection that comes after the limit', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { handshake, requestQuit } = setup();
    handshake.registerQuitSaver(
      () => new Promise<void>((_, reject) => setTimeout(() => reject(new Error('late')), QUIT_SAVE_LIMIT_MS + 10)),
    );
    await handshake.listenQuitRequested();
    requestQuit();
    await vi.advanceTimersByTimeAsync(QUIT_SAVE_LIMIT_MS + 20);
    expect(log).not.toHaveBeenCalled();
  });

  it('keeps a newer save function when a stale registration is undone', async () => {
    const { handshake } = setup();
    const older = vi.fn(() => Promise.resolve());
    const newer = vi.fn(() => Promise.resolve());
    const unregisterOlder = handshake.registerQuitSaver(older);
    handshake.registerQuitSaver(newer);
    unregisterOlder();
    await handshake.saveOpenNoteBeforeQuit();
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
  });

  it('waits for the save without a limit before an update restart', async () => {
    const { handshake } = setup();
    let done = false;
    handshake.registerQuitSaver(() => new Promise<void>((resolve) => setTimeout(resolve, 10 * QUIT_SAVE_LIMIT_MS)));
    const saving = handshake.saveOpenNoteBeforeQuit().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(5 * QUIT_SAVE_LIMIT_MS);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * QUIT_SAVE_LIMIT_MS);
    await saving;
    expect(done).toBe(true);
  });
});
