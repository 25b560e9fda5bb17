import { afterEach, describe, expect, it, vi } from 'vitest';

import type { Bridge, NativeEvent } from './bridge';
import { subscribeMenuActions } from './menu';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('subscribeMenuActions', () => {
  it('passes ids from texts and objects, drops empty ones, and only "check_updates" while the root is inert', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    let deliver: (payload: unknown) => void = () => undefined;
    const bridge = {
      listenNative: vi.fn(async (_name: string, handler: (event: NativeEvent) => void) => {
        deliver = (payload) => handler({ event: 'menu-action', id: 1, payload });
        return () => undefined;
      }),
    } as unknown as Pick<Bridge, 'listenNative'>;
    const ids: string[] = [];
    await subscribeMenuActions(bridge, (id) => ids.push(id));
    deliver('settings');
    deliver({ id: 'help' });
    deliver('');
    deliver({ other: 1 });
    document.getElementById('root')?.setAttribute('inert', '');
    deliver('feedback');
    deliver('check_updates');
    expect(ids).toEqual(['settings', 'help', 'check_updates']);
  });
});
