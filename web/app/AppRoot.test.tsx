import { render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createAppController } from './app-controller';
import { type AppServices, AppView } from './AppRoot';
import { fakeWorkspaceRepository } from '../workspace/testing';
import { fakeClient, fakeShell, fakeVaultSession } from './testing';

function services(vault = fakeVaultSession({ exists: true, unlocks: false })) {
  let captureFailed: (code: unknown) => void = () => undefined;
  const notify = vi.fn();
  const value: AppServices = {
    controller: createAppController({ vault, client: fakeClient(), shell: fakeShell() }),
    client: () => null,
    drops: {
      document,
      onNativeDrag: async () => () => undefined,
      devicePixelRatio: () => 1,
      capturePaths: async () => 'id',
      captureText: async () => 'id',
    },
    subscribeMenuActions: async () => () => undefined,
    onCaptureFailed: async (handler) => {
      captureFailed = handler;
      return () => undefined;
    },
    listenQuitRequested: async () => () => undefined,
    startDragging: vi.fn(),
    notify,
  };
  return { value, vault, notify, failCapture: (code: unknown) => captureFailed(code) };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('AppView', () => {
  it('shows the screen the vault session and start-up choose', async () => {
    const { value, vault } = services();
    const { container } = render(<AppView services={value} />);
    await vi.waitFor(() => expect(container.querySelector('.app--login > .signin.auth')).not.toBeNull());
    vault.publish({ phase: 'opening' });
    await vi.waitFor(() => expect(container.querySelector('.boot .spinner')).not.toBeNull());
    vault.publish({ phase: 'blocked', message: 'INVALID_KEY', unreadable: true });
    await vi.waitFor(() => expect(container.querySelector('.blocked-vault')).not.toBeNull());
    vault.publish({ phase: 'open', repository: fakeWorkspaceRepository({}), sync: 'offline' });
    await vi.waitFor(() => expect(container.querySelector('.app:not(.app--login) > .workspace')).not.toBeNull());
  });

  it.each([
    [
      'unavailable',
      'This computer can’t ask for your system password, so the offline notes stay locked. Sign in to open your notes.',
    ],
    ['failed', 'Your system password wasn’t confirmed, so the offline notes stay locked. Try again or sign in.'],
    ['canceled', null],
  ] as const)(
    'local unlock answering %s: the sign-in screen says why the offline notes stay closed',
    async (answer, text) => {
      const { value, vault } = services();
      const { container } = render(<AppView services={value} />);
      await vi.waitFor(() => expect(container.querySelector('.signin.auth')).not.toBeNull());
      vault.publish({ phase: 'locked', unlockRefused: answer });
      const notice = () => container.querySelector('.auth-offline-notice')?.textContent ?? null;
      await vi.waitFor(() =>
        expect(container.querySelector('.auth-link')?.textContent).toBe('Open offline notes on this computer'),
      );
      await vi.waitFor(() => expect(notice()).toBe(text));
      vault.publish({ phase: 'opening' });
      vault.publish({ phase: 'locked' });
      await vi.waitFor(() => expect(notice()).toBeNull());
    },
  );

  it('a capture failure from the host becomes a translated notice; a press on the title bar drags the window', async () => {
    const { value, notify, failCapture } = services();
    const { container } = render(<AppView services={value} />);
    await vi.waitFor(() => expect(container.querySelector('.signin.auth')).not.toBeNull());
    failCapture('CAPTURE_QUEUE_FULL');
    expect(notify).toHaveBeenCalledWith(
      'Too many items are waiting to be imported. Unlock Quillmark so they can move to your Inbox.',
    );
    container.querySelector('.titlebar')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    expect(value.startDragging).toHaveBeenCalledTimes(1);
  });
});
