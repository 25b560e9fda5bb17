import { Translator, type TranslatorInstance } from '../i18n';
import type { Bridge } from './bridge';

// The desktop-integration preferences as the host keeps them: whether the application stays in the system tray,
// the quick-note shortcut, the lock interval and the daily reminders. Every change is followed by a page event on
// which the auto-lock timer and the reminder planner read them again.

export interface ReminderPrefs {
  enabled: boolean;
  hour: number;
  minute: number;
  showTaskNames: boolean;
}

export interface IntegrationPrefs {
  keepInMenuBar: boolean;
  /** The shortcut in the host's syntax ("Control+Alt+KeyN"); null for none. */
  quickNoteShortcut: string | null;
  /** One of LOCK_AFTER_CHOICES; 0 never locks. */
  lockAfterMinutes: number;
  reminders: ReminderPrefs;
}

/** The preferences plus whether the application starts at login, which the host reads on every request. */
export interface IntegrationSettings extends IntegrationPrefs {
  openAtLogin: boolean;
}

export const INTEGRATION_PREFS_CHANGED = 'qm-integration-prefs-changed';

/** The lock intervals the settings offer, in minutes; 0 is never. */
export const LOCK_AFTER_CHOICES: readonly number[] = [0, 1, 5, 15, 60];

export interface ShortcutChoice {
  /** The keys as the preferences store them; null for the "off" entry. The settings write them with shortcutLabel. */
  readonly value: string | null;
}

export const SHORTCUT_CHOICES: readonly ShortcutChoice[] = [
  { value: 'Control+Alt+KeyN' },
  { value: 'Control+Alt+Space' },
  { value: 'Alt+Super+KeyN' },
  { value: 'Control+Shift+KeyN' },
  { value: null },
];

/** The host's rejection when another application holds the shortcut. */
export const SHORTCUT_IN_USE = 'SHORTCUT_IN_USE';

type IntegrationBridge = Pick<Bridge, 'invokeNative'>;

/** The host's preferences record, checked field by field; anything else is refused with the answer named. */
export function decodeIntegrationSettings(value: unknown): IntegrationSettings {
  const refused = () => new Error(`the host answered the integration preferences with ${JSON.stringify(value)}`);
  const objectIn = (from: unknown): object => {
    if (typeof from !== 'object' || from === null || Array.isArray(from)) throw refused();
    return from;
  };
  const flag = (from: object, key: string): boolean => {
    const found: unknown = Reflect.get(from, key);
    if (typeof found !== 'boolean') throw refused();
    return found;
  };
  const count = (from: object, key: string): number => {
    const found: unknown = Reflect.get(from, key);
    if (typeof found !== 'number' || !Number.isSafeInteger(found) || found < 0) throw refused();
    return found;
  };
  const record = objectIn(value);
  const shortcut: unknown = Reflect.get(record, 'quickNoteShortcut');
  if (shortcut !== null && typeof shortcut !== 'string') throw refused();
  const reminders = objectIn(Reflect.get(record, 'reminders'));
  return {
    keepInMenuBar: flag(record, 'keepInMenuBar'),
    quickNoteShortcut: shortcut,
    lockAfterMinutes: count(record, 'lockAfterMinutes'),
    reminders: {
      enabled: flag(reminders, 'enabled'),
      hour: count(reminders, 'hour'),
      minute: count(reminders, 'minute'),
      showTaskNames: flag(reminders, 'showTaskNames'),
    },
    openAtLogin: flag(record, 'openAtLogin'),
  };
}

export async function getIntegrationPrefs(bridge: IntegrationBridge): Promise<IntegrationSettings> {
  return decodeIntegrationSettings(await bridge.invokeNative('integration_prefs_get'));
}

/**
 * Stores and applies the preferences; afterwards, whether it worked or not, tells the page that they may have
 * changed, so every reader takes the stored state again.
 */
export async function setIntegrationPrefs(
  bridge: IntegrationBridge,
  next: IntegrationPrefs,
  target: EventTarget = window,
): Promise<IntegrationSettings> {
  try {
    return decodeIntegrationSettings(await bridge.invokeNative('integration_prefs_set', { next }));
  } finally {
    target.dispatchEvent(new Event(INTEGRATION_PREFS_CHANGED));
  }
}

/** Switches starting at login on or off; resolves with the state the host reports afterwards. */
export async function setOpenAtLogin(bridge: IntegrationBridge, enabled: boolean): Promise<boolean> {
  return (await bridge.invokeNative('integration_set_open_at_login', { enabled })) === true;
}

export function onIntegrationPrefsChanged(listener: () => void, target: EventTarget = window): () => void {
  target.addEventListener(INTEGRATION_PREFS_CHANGED, listener);
  return () => {
    target.removeEventListener(INTEGRATION_PREFS_CHANGED, listener);
  };
}

/** The message for a failed change: the shortcut-in-use text for exactly that rejection, else the generic one. */
export function integrationErrorMessage(error: unknown, translator: TranslatorInstance = Translator): string {
  // The host's rejections arrive as their text.
  return translator.t(String(error) === SHORTCUT_IN_USE ? 'integration.shortcutInUse' : 'integration.changeFailed');
}
