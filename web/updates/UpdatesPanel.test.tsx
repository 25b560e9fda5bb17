import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import { type NativeEvent, subscribeMenuActionsOf } from '../shell';
import { type UpdateDependencies, type UpdateRelease, UpdateController } from './update-controller';
import { CHECK_TICK_MS, FIRST_CHECK_DELAY_MS, UpdatesPanel } from './UpdatesPanel';

// The page's root, a menu that delivers actions through the real filter, and a controller over fakes.
function setup(offer: Partial<UpdateRelease> = {}, restart: () => Promise<void> = () => new Promise(() => undefined)) {
  const root = document.createElement('div');
  root.id = 'root';
  const opener = document.createElement('button');
  opener.textContent = 'outside';
  root.append(opener);
  document.body.append(root);
  opener.focus();

  let deliver: (id: string) => void = () => undefined;
  const menuHandler = vi.fn();
  const bridge = {
    listenNative: async (_event: string, handler: (event: NativeEvent) => void) => {
      deliver = (id) => handler({ event: 'menu-action', id: 1, payload: id });
      return () => undefined;
    },
  };
  // Another screen's subscription, to see the filter while the dialog is open.
  void subscribeMenuActionsOf(bridge, menuHandler);
  const panelDeliveries: Array<(id: string) => void> = [];
  const subscribe = (handler: (id: string) => void) =>
    subscribeMenuActionsOf(
      {
        listenNative: async (_event, listener) => {
          panelDeliveries.push((id) => listener({ event: 'menu-action', id: 2, payload: id }));
          return () => undefined;
        },
      },
      handler,
    );

  let requests = 0;
  const release: UpdateRelease = {
    version: '0.9.2',
    notes: 'First line\n<img src=x onerror="window.__pwned = 1">',
    download: async (onProgress) => {
      onProgress(0, undefined);
      onProgress(512, undefined);
    },
    install: async () => undefined,
    close: async () => undefined,
    ...offer,
  };
  const deps: UpdateDependencies = {
    now: () => Date.now(),
    readPreferences: () => ({}),
    writePreferences: () => undefined,
    check: async () => {
      requests += 1;
      return release;
    },
    prepareRestart: async () => undefined,
    restart,
  };
  const controller = new UpdateController(deps);
  render(<UpdatesPanel updates={controller} subscribeMenuActions={subscribe} />, { container: root });
  return {
    root,
    opener,
    controller,
    menu: (id: string) => {
      deliver(id);
      for (const panel of panelDeliveries) panel(id);
    },
    menuHandler,
    requests: () => requests,
  };
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(async () => {
  vi.useFakeTimers();
  await Translator.changeLanguage('en');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('UpdatesPanel', () => {
  it('asks first 10 seconds after mounting, then raises the notice; ticks make no request within a day', async () => {
    const page = setup();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    });
    expect(page.requests()).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(page.requests()).toBe(1);
    const notice = screen.getByRole('status');
    expect(notice.className).toBe('update-notice');
    expect(notice.textContent).toContain('Quillmark 0.9.2 is available.');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHECK_TICK_MS * 5);
    });
    expect(page.requests()).toBe(1);
  });

  it('checks when the page becomes visible again', async () => {
    const page = setup();
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await flush();
    expect(page.requests()).toBe(1);
  });

  it('opens a modal dialog: root inert, focus inside, notes as text, backdrop clicks and other menu items ignored', async () => {
    const page = setup();
    page.menu('check_updates');
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Quillmark 0.9.2' });
    expect(dialog.parentElement?.parentElement).toBe(document.body);
    expect(page.root.hasAttribute('inert')).toBe(true);
    expect(document.activeElement).toBe(dialog);
    const notes = dialog.querySelector('.update-notes');
    expect(notes?.textContent).toBe('First line\n<img src=x onerror="window.__pwned = 1">');
    expect(notes?.querySelector('img')).toBeNull();

    page.menu('new_note');
    expect(page.menuHandler).not.toHaveBeenCalledWith('new_note');

    fireEvent.click(dialog.parentElement as HTMLElement);
    expect(screen.queryByRole('dialog')).not.toBeNull();

    fireEvent.keyDown(dialog, { key: 'Escape' });
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(page.root.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(page.opener);
    expect(screen.getByRole('status')).not.toBeNull(); // the notice stands again
  });

  it('Tab cycles among the buttons; while installing: no buttons, Escape and Tab do nothing, the menu changes nothing', async () => {
    const page = setup();
    await act(async () => {
      await page.controller.check(true);
      await page.controller.download();
    });
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('The update is ready.');
    const labels = [...dialog.querySelectorAll('button')].map((button) => button.textContent);
    expect(labels).toEqual(['Close', 'Restart and update']);

    // Tab wraps: from the panel to the first, from the last to the first, Shift+Tab from the first to the last.
    const [close, restart] = [...dialog.querySelectorAll('button')] as HTMLButtonElement[];
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close as HTMLElement, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(restart);
    fireEvent.keyDown(restart as HTMLElement, { key: 'Tab' });
    expect(document.activeElement).toBe(close);

    fireEvent.click(restart as HTMLElement);
    await flush();
    expect(page.controller.getSnapshot().phase).toBe('installing');
    expect(dialog.querySelectorAll('button')).toHaveLength(0);
    expect(dialog.textContent).toContain('Saving your edits and installing the update…');
    dialog.focus();
    const tab = fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(tab).toBe(false); // swallowed
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    page.menu('check_updates');
    page.menu('settings');
    await flush();
    expect(screen.getByRole('dialog')).toBe(dialog);
    expect(page.controller.getSnapshot().phase).toBe('installing');
    expect(page.menuHandler).not.toHaveBeenCalledWith('settings');
  });

  it('shows an indeterminate bar without a length and caps the share at 100 percent', async () => {
    let progress: (received: number, total: number | undefined) => void = () => undefined;
    const page = setup({
      download: (onProgress) => {
        progress = onProgress;
        return new Promise(() => undefined);
      },
    });
    await act(async () => {
      await page.controller.check(true);
    });
    const download = screen.getByRole('button', { name: 'Download update' });
    download.focus();
    fireEvent.click(download);
    await act(async () => progress(100, undefined));
    expect(document.activeElement).toBe(screen.getByRole('dialog')); // the focus stays in the dialog
    const bar = screen.getByRole('progressbar', { name: 'Update download' }) as HTMLProgressElement;
    expect(bar.hasAttribute('value')).toBe(false);
    expect(screen.getByRole('dialog').textContent).toContain('Downloading update…');
    await act(async () => progress(150, 100));
    expect(screen.getByRole('dialog').textContent).toContain('Downloading update… 100%');
  });
});
