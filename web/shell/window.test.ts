import { describe, expect, it, vi } from 'vitest';

import type { Bridge, NativeEvent, NativeEventName } from './bridge';
import { createCurrentWindow, type DragDropEvent } from './window';

function fakeBridge(answers: Record<string, unknown> = {}) {
  const handlers = new Map<NativeEventName, (event: NativeEvent) => void>();
  const calls: Array<[string, unknown]> = [];
  const bridge: Bridge = {
    invokeNative: vi.fn() as never,
    invokeNativeJson: vi.fn(),
    invokeShell: vi.fn((name: string, args?: Readonly<Record<string, unknown>>) => {
      calls.push([name, args]);
      return Promise.resolve(answers[name] ?? null);
    }),
    invokeShellRaw: vi.fn() as never,
    listenNative: vi.fn(
      (event: NativeEventName, handler: (event: NativeEvent) => void, options?: { target?: string }) => {
        calls.push([`listen ${event}`, options]);
        handlers.set(event, handler);
        return Promise.resolve(() => handlers.delete(event));
      },
    ),
  };
  const emit = (event: NativeEventName, payload: unknown): void => handlers.get(event)?.({ event, id: 1, payload });
  return { bridge, calls, emit, handlers };
}

describe('the current window', () => {
  it('passes sizes and positions in physical pixels to the shell operations', async () => {
    const { bridge, calls } = fakeBridge();
    const window = createCurrentWindow(bridge, 'main');
    await window.setSize({ width: 880, height: 1160 });
    await window.setMinSize(null);
    await window.setPosition({ x: 10, y: -20 });
    await window.setTheme(null);
    expect(calls).toEqual([
      ['plugin:window|set_size', { width: 880, height: 1160 }],
      ['plugin:window|set_min_size', { size: null }],
      ['plugin:window|set_position', { x: 10, y: -20 }],
      ['plugin:window|set_theme', { theme: null }],
    ]);
  });

  it('decodes the host answers and refuses malformed ones', async () => {
    const { bridge } = fakeBridge({
      'plugin:window|inner_size': { width: 880, height: 1160 },
      'plugin:window|outer_position': { x: 'left', y: 0 },
    });
    const window = createCurrentWindow(bridge, 'main');
    await expect(window.innerSize()).resolves.toEqual({ width: 880, height: 1160 });
    await expect(window.outerPosition()).rejects.toThrow('not a number');
  });

  it('reports the focus changes sent to its own window', async () => {
    const { bridge, calls, emit } = fakeBridge();
    const seen: boolean[] = [];
    const stop = await createCurrentWindow(bridge, 'quick-note').onFocusChanged((focused) => seen.push(focused));
    expect(calls).toEqual([['listen window-focus', { target: 'quick-note' }]]);
    emit('window-focus', false);
    emit('window-focus', true);
    emit('window-focus', 'yes');
    expect(seen).toEqual([false, true, false]);
    stop();
  });

  it('turns the drag-and-drop events of its own window into typed events with paths', async () => {
    const { bridge, calls, emit, handlers } = fakeBridge();
    const seen: DragDropEvent[] = [];
    const stop = await createCurrentWindow(bridge, 'main').onDragDropEvent((event) => seen.push(event));
    expect(calls.filter(([name]) => name.startsWith('listen')).map(([, options]) => options)).toEqual([
      { target: 'main' },
      { target: 'main' },
      { target: 'main' },
      { target: 'main' },
    ]);
    emit('drag-enter', { paths: ['/home/u/a b.txt'], position: { x: 4, y: 6 } });
    emit('drag-over', { position: { x: 5, y: 7 } });
    emit('drag-drop', { paths: ['/home/u/a b.txt'], position: { x: 5, y: 7 } });
    emit('drag-leave', null);
    expect(seen).toEqual([
      { type: 'enter', paths: ['/home/u/a b.txt'], position: { x: 4, y: 6 } },
      { type: 'over', position: { x: 5, y: 7 } },
      { type: 'drop', paths: ['/home/u/a b.txt'], position: { x: 5, y: 7 } },
      { type: 'leave' },
    ]);
    stop();
    expect(handlers.size).toBe(0);
  });
});
