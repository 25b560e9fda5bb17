import { describe, expect, it, vi } from 'vitest';

import { createTranslator, shortcutLabel } from '../i18n';
import {
  decodeIntegrationSettings,
  getIntegrationPrefs,
  INTEGRATION_PREFS_CHANGED,
  type IntegrationPrefs,
  integrationErrorMessage,
  LOCK_AFTER_CHOICES,
  onIntegrationPrefsChanged,
  setIntegrationPrefs,
  setOpenAtLogin,
  SHORTCUT_CHOICES,
} from './integration';

const prefs: IntegrationPrefs = {
  keepInMenuBar: true,
  quickNoteShortcut: 'Control+Alt+Space',
  lockAfterMinutes: 5,
  reminders: { enabled: false, hour: 8, minute: 0, showTaskNames: false },
};

function bridgeAnswering(answer: (name: string, args: unknown) => Promise<unknown>) {
  const calls: Array<[string, unknown]> = [];
  return {
    calls,
    bridge: {
      invokeNative: vi.fn((name: string, args?: unknown) => {
        calls.push([name, args]);
        return answer(name, args);
      }),
    } as never,
  };
}

describe('the integration preference helpers', () => {
  it('announce a change after the host answered, whether it stored the record or refused it', async () => {
    const target = new EventTarget();
    const order: string[] = [];
    const stop = onIntegrationPrefsChanged(() => order.push('changed'), target);

    const stored = bridgeAnswering(async () => {
      order.push('answered');
      return { ...prefs, openAtLogin: false };
    });
    await expect(setIntegrationPrefs(stored.bridge, prefs, target)).resolves.toMatchObject({ openAtLogin: false });
    expect(stored.calls).toEqual([['integration_prefs_set', { next: prefs }]]);

    const refused = bridgeAnswering(() => Promise.reject('SHORTCUT_IN_USE'));
    await expect(setIntegrationPrefs(refused.bridge, prefs, target)).rejects.toBe('SHORTCUT_IN_USE');
    expect(order).toEqual(['answered', 'changed', 'changed']);

    stop();
    target.dispatchEvent(new Event(INTEGRATION_PREFS_CHANGED));
    expect(order).toHaveLength(3);
  });

  it("read the host's record as it is, a shortcut of none included", async () => {
    const settings = { ...prefs, quickNoteShortcut: null, openAtLogin: true };
    const host = bridgeAnswering(async () => settings);
    await expect(getIntegrationPrefs(host.bridge)).resolves.toEqual(settings);
  });

  it.each([
    ['no record', null],
    ['a missing start-at-login flag', { ...prefs }],
    ['a shortcut that is no text', { ...prefs, quickNoteShortcut: 5, openAtLogin: false }],
    ['a negative lock interval', { ...prefs, lockAfterMinutes: -1, openAtLogin: false }],
    ['reminders without their hour', { ...prefs, reminders: { ...prefs.reminders, hour: '8' }, openAtLogin: false }],
  ])('refuse an answer with %s, naming it', (_, answer) => {
    expect(() => decodeIntegrationSettings(answer)).toThrow(/integration preferences with/);
  });

  it('reports the state starting at login has after the change', async () => {
    const host = bridgeAnswering(async () => true);
    await expect(setOpenAtLogin(host.bridge, true)).resolves.toBe(true);
    expect(host.calls).toEqual([['integration_set_open_at_login', { enabled: true }]]);
  });

  it('names a taken shortcut and says anything else failed', () => {
    const german = createTranslator({ language: 'de' });
    expect(integrationErrorMessage('SHORTCUT_IN_USE', german)).toBe(
      'Eine andere App verwendet dieses Tastenkürzel bereits. Wählen Sie ein anderes.',
    );
    for (const error of ['SHORTCUT_IN_USE ', 'Unknown shortcut Hyper+KeyN', new Error('SHORTCUT_IN_USE'), null]) {
      expect(integrationErrorMessage(error, german)).toBe('Die Einstellung konnte nicht geändert werden.');
    }
  });

  it('offers the lock intervals and the four shortcuts as this desktop writes them, in the interface language', () => {
    expect(LOCK_AFTER_CHOICES).toEqual([0, 1, 5, 15, 60]);
    const english = createTranslator({ language: 'en' });
    const german = createTranslator({ language: 'de' });
    const label = (value: string | null, translator: typeof english) =>
      value === null ? null : shortcutLabel(value, (key, values) => translator.t(key, values));
    expect(
      SHORTCUT_CHOICES.map((choice) => [choice.value, label(choice.value, english), label(choice.value, german)]),
    ).toEqual([
      ['Control+Alt+KeyN', 'Ctrl+Alt+N', 'Strg+Alt+N'],
      ['Control+Alt+Space', 'Ctrl+Alt+Space', 'Strg+Alt+Leertaste'],
      ['Alt+Super+KeyN', 'Alt+Super+N', 'Alt+Super+N'],
      ['Control+Shift+KeyN', 'Ctrl+Shift+N', 'Strg+Umschalt+N'],
      [null, null, null],
    ]);
  });
});
