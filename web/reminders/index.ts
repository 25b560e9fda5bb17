// Daily due-task reminders: the bridge to the host's reminder commands and the one planner the vault session
// drives.

import { Translator } from '../i18n';
import { getIntegrationPrefs, invokeNativeJson, onIntegrationPrefsChanged, setIntegrationPrefs } from '../shell';
import { DueReminderScheduler } from './due-reminder-scheduler';
import { createRemindersBridge } from './reminders-bridge';

export {
  ALL_REMINDER_IDS,
  collectDueTasks,
  DEFAULT_REMINDER_PREFS,
  type DueTask,
  extraProtectedNodeIds,
  planDueReminders,
  planFingerprint,
  REMINDER_HORIZON_DAYS,
  REMINDER_ID_BASE,
  reminderTexts,
} from './due-reminder-plan';
export { DAY_CHECK_INTERVAL_MS, DueReminderScheduler, type DueReminderSchedulerDeps } from './due-reminder-scheduler';
export {
  createRemindersBridge,
  type NativeReminder,
  type PlannedReminder,
  type ReminderPermission,
  type RemindersBridge,
} from './reminders-bridge';

/** The only caller of the four reminder commands. */
export const remindersBridge = createRemindersBridge((name, args) => invokeNativeJson(name, args ?? {}));

export const dueReminderScheduler = new DueReminderScheduler({
  bridge: remindersBridge,
  loadPrefs: async () => ({ ...(await getIntegrationPrefs()).reminders }),
  onPrefsChanged: (listener) => onIntegrationPrefsChanged(listener),
  resetPrefs: async (reminders) => {
    const { openAtLogin: _openAtLogin, ...prefs } = await getIntegrationPrefs();
    await setIntegrationPrefs({ ...prefs, reminders });
  },
  translate: (key, values) => String(Translator.t(key, values ?? {})),
  now: () => new Date(),
  log: (message, error) => console.error(message, error),
});
