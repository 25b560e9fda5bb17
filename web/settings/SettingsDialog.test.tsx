import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import type { IntegrationPrefs, IntegrationSettings } from '../shell';
import { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
import { parseReminderTime, reminderTimeText } from './panes/RemindersPane';
import type { StorageRepository } from './panes/StoragePane';
import type { NotificationPermission, SettingsClient, SettingsPorts } from './settings-ports';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

const STORED: IntegrationSettings = {
  keepInMenuBar: true,
  quickNoteShortcut: 'Control+Alt+KeyN',
  lockAfterMinutes: 0,
  reminders: { enabled: false, hour: 8, minute: 0, showTaskNames: false },
  openAtLogin: false,
};

interface FakePorts extends SettingsPorts {
  stored: IntegrationSettings;
  writes: IntegrationPrefs[];
  permission: NotificationPermission;
}

function fakePorts(overrides: Partial<SettingsPorts> = {}): FakePorts {
  const ports: FakePorts = {
    stored: structuredClone(STORED),
    writes: [],
    permission: 'granted',
    getHideContentWhenInactive: vi.fn(async () => true),
    setHideContentWhenInactive: vi.fn(async () => undefined),
    getRequireTouchId: vi.fn(async () => false),
    setRequireTouchId: vi.fn(async () => undefined),
    clearResumeRecord: vi.fn(async () => undefined),
    getIntegrationPrefs: vi.fn(async () => structuredClone(ports.stored)),
    setIntegrationPrefs: vi.fn(async (next: IntegrationPrefs) => {
      ports.writes.push(next);
      ports.stored = { ...structuredClone(next), openAtLogin: ports.stored.openAtLogin };
      return structuredClone(ports.stored);
    }),
    setOpenAtLogin: vi.fn(async (enabled: boolean) => enabled),
    onIntegrationPrefsChanged: () => () => undefined,
    notificationPermission: vi.fn(async () => ports.permission),
    requestNotificationPermission: vi.fn(async () => ports.permission),
    openExternalUrl: vi.fn(async () => undefined),
    appVersion: async () => '1.2.3',
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
    ...overrides,
  };
  return ports;
}

function fakeClient(settings: Record<string, unknown> = {}) {
  let stored: Record<string, unknown> = structuredClone(settings);
  const calls: string[] = [];
  const client: SettingsClient & { calls: string[]; settings(): Record<string, unknown> } = {
    calls,
    settings: () => stored,
    auth: {
      getSettings: vi.fn(async () => structuredClone(stored)),
      updateSettings: vi.fn(async (groups: Readonly<Record<string, unknown>>) => {
        calls.push('updateSettings');
        stored = { ...stored, ...structuredClone(groups) };
      }),
      syncResumeBlobAfterKeyChange: vi.fn(async () => {
        calls.push('saveResumeRecord');
      }),
    },
    session: { getUsername: () => 'ada' },
    support: { reportIssue: vi.fn(async () => undefined) },
    getConfig: () => ({ publicOrigin: 'https://notes.example' }),
  };
  return client;
}

function renderDialog(props: Partial<SettingsDialogProps> = {}) {
  const ports = (props.ports as FakePorts | undefined) ?? fakePorts();
  const all: SettingsDialogProps = {
    open: true,
    initialPane: null,
    onClose: vi.fn(),
    client: fakeClient(),
    signedIn: true,
    repository: null,
    onLanguageChange: vi.fn(async () => undefined),
    ports,
    ...props,
  };
  return { ...render(<SettingsDialog {...all} />), props: all, ports };
}

function showPane(name: string) {
  const sidebar = screen.getByRole('navigation', { name: 'Settings categories' });
  fireEvent.click(within(sidebar).getByRole('button', { name }));
}

async function switchNamed(name: string): Promise<HTMLInputElement> {
  return (await screen.findByRole('switch', { name })) as HTMLInputElement;
}

describe('privacy', () => {
  it.each<[string, Record<string, unknown>]>([
    ['0', { privacy: { shortLivedUnlockMinutes: 0, other: 'kept' } }],
    ['missing', {}],
  ])("remember session on writes 1440 for %s, and saves this computer's record at once", async (_, settings) => {
    const client = fakeClient(settings);
    const { ports } = renderDialog({ client });
    const remember = await switchNamed('Remember session');
    expect(remember.checked).toBe(false);
    fireEvent.click(remember);
    await waitFor(() => expect(remember.checked).toBe(true));
    expect(client.settings()['privacy']).toEqual({
      ...(settings['privacy'] as object | undefined),
      shortLivedUnlockMinutes: 1440,
    });
    expect(client.calls).toEqual(['updateSettings', 'saveResumeRecord']);
    expect(ports.clearResumeRecord).not.toHaveBeenCalled();
  });

  it('remember session on keeps a stored positive lifetime that the switch did not show', async () => {
    const client = fakeClient({ privacy: { shortLivedUnlockMinutes: 0 } });
    renderDialog({ client });
    const remember = await switchNamed('Remember session');
    // Another device stored 60 meanwhile: switching on reads afresh and keeps it.
    client.settings()['privacy'] = { shortLivedUnlockMinutes: 60, other: 'kept' };
    fireEvent.click(remember);
    await waitFor(() => expect(remember.checked).toBe(true));
    expect(client.settings()['privacy']).toEqual({ shortLivedUnlockMinutes: 60, other: 'kept' });
  });

  it('remember session off writes 0 and forgets the record on this computer', async () => {
    const client = fakeClient({ privacy: { shortLivedUnlockMinutes: 90 } });
    const { ports } = renderDialog({ client });
    const remember = await switchNamed('Remember session');
    expect(remember.checked).toBe(true);
    fireEvent.click(remember);
    await waitFor(() => expect(remember.checked).toBe(false));
    expect(client.settings()['privacy']).toEqual({ shortLivedUnlockMinutes: 0 });
    expect(ports.clearResumeRecord).toHaveBeenCalledOnce();
    expect(client.calls).toEqual(['updateSettings']);
  });

  it('a failed change shows its text and leaves the switch as it was', async () => {
    const ports = fakePorts({ setRequireTouchId: vi.fn(async () => Promise.reject('denied by host')) });
    renderDialog({ ports });
    const touchId = await switchNamed('Require your system password to unlock');
    fireEvent.click(touchId);
    expect((await screen.findByRole('alert')).textContent).toContain('Failed to update the system password setting.');
    expect(touchId.checked).toBe(false);
  });

  it('signed out: remember session and language are disabled with their texts; the account pane only asks to sign in', async () => {
    renderDialog({ signedIn: false, client: null });
    const remember = await switchNamed('Remember session');
    expect(remember.disabled).toBe(true);
    expect(screen.getAllByText('Sign in to change.').length).toBeGreaterThanOrEqual(2);
    showPane('General');
    expect((screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement).disabled).toBe(true);
    showPane('Account');
    expect(screen.getByText('Sign in to see your account.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Open on the web/ })).toBeNull();
  });
});

describe('account and language', () => {
  it('opens the account settings on the web', async () => {
    const { ports } = renderDialog({ initialPane: 'account' });
    expect(screen.getByText('ada').tagName).toBe('STRONG');
    fireEvent.click(screen.getByRole('button', { name: /Open on the web/ }));
    await waitFor(() => expect(ports.openExternalUrl).toHaveBeenCalledWith('https://notes.example/app'));
  });

  it('a failed language change shows its text and keeps the language', async () => {
    const onLanguageChange = vi.fn(async () => Promise.reject(new Error('offline')));
    renderDialog({ initialPane: 'general', onLanguageChange });
    const select = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'de' } });
    expect(await screen.findByText(/The language could not be changed/)).toBeTruthy();
    expect(onLanguageChange).toHaveBeenCalledWith('de');
    expect(select.value).toBe('en');
  });
});

describe('tray and quick notes', () => {
  it('disables the shortcut while the application does not stay in the tray', async () => {
    const ports = fakePorts();
    ports.stored.keepInMenuBar = false;
    renderDialog({ initialPane: 'general', ports });
    const shortcut = (await screen.findByRole('combobox', { name: 'Quick note shortcut' })) as HTMLSelectElement;
    expect(shortcut.disabled).toBe(true);
  });

  it('a shortcut in use shows its text, and the selection reads the stored one again', async () => {
    const ports = fakePorts();
    ports.setIntegrationPrefs = vi.fn(async () => Promise.reject('SHORTCUT_IN_USE'));
    renderDialog({ initialPane: 'general', ports });
    const shortcut = (await screen.findByRole('combobox', { name: 'Quick note shortcut' })) as HTMLSelectElement;
    const readsBefore = vi.mocked(ports.getIntegrationPrefs).mock.calls.length;
    fireEvent.change(shortcut, { target: { value: 'Control+Shift+KeyN' } });
    expect(await screen.findByText('Another app already uses that shortcut. Choose a different one.')).toBeTruthy();
    // One fresh read before the write, one after the failure.
    await waitFor(() => expect(vi.mocked(ports.getIntegrationPrefs).mock.calls.length).toBe(readsBefore + 2));
    expect(shortcut.value).toBe('Control+Alt+KeyN');
  });

  it('stores the lock interval and "off" as no shortcut, with the login item left to its own command', async () => {
    const ports = fakePorts();
    ports.stored.openAtLogin = true;
    renderDialog({ initialPane: 'general', ports });
    const shortcut = await screen.findByRole('combobox', { name: 'Quick note shortcut' });
    fireEvent.change(shortcut, { target: { value: 'off' } });
    await waitFor(() => expect(ports.writes).toHaveLength(1));
    expect(ports.writes[0]).toEqual({ ...STORED, quickNoteShortcut: null, openAtLogin: undefined });
    expect('openAtLogin' in (ports.writes[0] ?? {})).toBe(false);
  });
});

describe('the integration preferences both panes show', () => {
  it.each([
    ['general', 'Quick note shortcut'],
    ['reminders', 'Time'],
  ] as const)(
    'the %s pane writes over what another window stored meanwhile, and shows what the host says changed',
    async (pane, field) => {
      const listeners = new Set<() => void>();
      const changed = () => listeners.forEach((listener) => listener());
      const ports = fakePorts({
        onIntegrationPrefsChanged: (listener) => {
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      });
      renderDialog({ initialPane: pane, ports });
      const control = await screen.findByLabelText(field);
      // Another window turns reminders on and moves the shortcut without this pane hearing of it.
      const elsewhere = { reminders: { ...STORED.reminders, enabled: true, showTaskNames: true } };
      ports.stored = { ...ports.stored, ...elsewhere, quickNoteShortcut: 'Control+Shift+KeyQ' };
      if (pane === 'general') fireEvent.change(control, { target: { value: 'off' } });
      else fireEvent.change(control, { target: { value: '09:30' } });
      await waitFor(() => expect(ports.writes).toHaveLength(1));
      const written = ports.writes[0];
      expect(written?.reminders.showTaskNames).toBe(true);
      if (pane === 'general') expect(written?.quickNoteShortcut).toBeNull();
      else
        expect(written).toMatchObject({ quickNoteShortcut: 'Control+Shift+KeyQ', reminders: { hour: 9, minute: 30 } });
      // The host says the preferences changed: the pane reads them again.
      ports.stored = {
        ...ports.stored,
        quickNoteShortcut: 'Control+Alt+KeyN',
        reminders: { ...ports.stored.reminders, hour: 7, minute: 5 },
      };
      act(() => changed());
      if (pane === 'general')
        await waitFor(() => expect((control as HTMLSelectElement).value).toBe('Control+Alt+KeyN'));
      else await waitFor(() => expect((control as HTMLInputElement).value).toBe('07:05'));
    },
  );
});

describe('reminders', () => {
  it.each<[NotificationPermission, string]>([
    ['denied', 'Allow notifications for Quillmark in your system settings, then turn this on again.'],
    ['unavailable', 'This desktop offers no notification service, so reminders cannot be shown.'],
  ])('with permission %s turning reminders on shows its text and the switch stays off', async (permission, text) => {
    const ports = fakePorts();
    ports.permission = permission;
    renderDialog({ initialPane: 'reminders', ports });
    const remind = await switchNamed('Remind me of due tasks');
    fireEvent.click(remind);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(remind.checked).toBe(false);
    expect(ports.writes).toEqual([]);
  });

  it('asks for permission when it is still to be asked, then stores reminders on', async () => {
    const ports = fakePorts();
    ports.permission = 'prompt';
    ports.requestNotificationPermission = vi.fn(async () => 'granted' as const);
    renderDialog({ initialPane: 'reminders', ports });
    const remind = await switchNamed('Remind me of due tasks');
    fireEvent.click(remind);
    await waitFor(() => expect(remind.checked).toBe(true));
    expect(ports.stored.reminders.enabled).toBe(true);
  });

  it('stores "7:05" as hour 7 and minute 5 and shows 07:05; a time that is not two whole numbers stores nothing', async () => {
    expect(parseReminderTime('7:05')).toEqual({ hour: 7, minute: 5 });
    expect(reminderTimeText({ enabled: true, hour: 7, minute: 5, showTaskNames: false })).toBe('07:05');
    expect(parseReminderTime('7:xx')).toBeNull();
    expect(parseReminderTime('7')).toBeNull();

    const ports = fakePorts();
    ports.stored.reminders.enabled = true;
    renderDialog({ initialPane: 'reminders', ports });
    const time = (await screen.findByLabelText('Time')) as HTMLInputElement;
    expect(time.value).toBe('08:00');
    // The time field hands over its value as two digits each.
    fireEvent.change(time, { target: { value: '07:05' } });
    await waitFor(() => expect(ports.stored.reminders).toMatchObject({ hour: 7, minute: 5 }));
    expect(time.value).toBe('07:05');
  });
});

function fakeRepository(overrides: Partial<StorageRepository> = {}): StorageRepository {
  return {
    getDownloadedContentStats: vi.fn(async () => ({ nodeCount: 3, bytes: 300 })),
    clearDownloadedContent: vi.fn(async () => ({ nodeCount: 3, bytes: 300 })),
    getGalleryThumbnailCacheStats: vi.fn(async () => ({ thumbnailCount: 0, bytes: 0 })),
    clearGalleryThumbnailCache: vi.fn(async () => ({ thumbnailCount: 0, bytes: 0 })),
    getCachedAttachmentStats: vi.fn(async () => ({ fileCount: 1, bytes: 10 })),
    clearCachedAttachments: vi.fn(async () => ({ fileCount: 1, bytes: 10 })),
    ...overrides,
  };
}

function storageRow(kind: string): HTMLElement {
  return document.querySelector(`.settings-storage--${kind}`) as HTMLElement;
}

describe('storage', () => {
  it('a row at 0 shows None and cannot be cleared; another clears after confirming and shows its status', async () => {
    const repository = fakeRepository();
    renderDialog({ initialPane: 'storage', repository });
    await waitFor(() => expect(storageRow('notes').textContent).toContain('3 notes · 300 B'));
    expect(storageRow('previews').textContent).toContain('None');
    expect((within(storageRow('previews')).getByRole('button', { name: 'Clear…' }) as HTMLButtonElement).disabled).toBe(
      true,
    );

    fireEvent.click(within(storageRow('notes')).getByRole('button', { name: 'Clear…' }));
    expect(storageRow('notes').textContent).toContain('will be downloaded again');
    fireEvent.click(within(storageRow('notes')).getByRole('button', { name: 'Clear' }));
    expect((await screen.findByRole('status')).textContent).toContain('Cleared 3 notes (300 B).');
    expect(repository.clearDownloadedContent).toHaveBeenCalledOnce();
    expect(repository.getDownloadedContentStats).toHaveBeenCalledTimes(2);
  });

  it('rows whose sizes could not be read say so and cannot be cleared', async () => {
    const repository = fakeRepository({ getCachedAttachmentStats: async () => Promise.reject(new Error('locked')) });
    renderDialog({ initialPane: 'storage', repository });
    await waitFor(() => expect(storageRow('files').textContent).toContain('Size unavailable'));
    for (const kind of ['notes', 'previews', 'files']) {
      expect((within(storageRow(kind)).getByRole('button', { name: 'Clear…' }) as HTMLButtonElement).disabled).toBe(
        true,
      );
    }
  });

  it('without an open vault asks to unlock', () => {
    renderDialog({ initialPane: 'storage', repository: null });
    expect(screen.getByText('Unlock your notes to view and manage encrypted storage.')).toBeTruthy();
  });
});

describe('the frame', () => {
  it('opens on privacy, keeps the last pane on reopening, and closes with Done', async () => {
    const { rerender, props } = renderDialog();
    expect(screen.getByRole('button', { name: 'Privacy & Security' }).getAttribute('aria-current')).toBe('page');
    showPane('Storage');
    rerender(<SettingsDialog {...props} open={false} />);
    rerender(<SettingsDialog {...props} open />);
    expect(screen.getByRole('button', { name: 'Storage' }).getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(props.onClose).toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByText('Loading…')).toBeNull());
  });
});
