import { useEffect, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import type { ReminderPrefs } from '../../shell';
import { SettingRow, Switch } from '../controls';
import type { NotificationPermission, SettingsPorts } from '../settings-ports';
import { useIntegrationPrefs } from '../use-integration-prefs';

export interface RemindersPaneProps {
  readonly open: boolean;
  readonly ports: SettingsPorts;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

export function reminderTimeText(reminders: ReminderPrefs): string {
  return `${twoDigits(reminders.hour)}:${twoDigits(reminders.minute)}`;
}

/** "7:05" → hour 7, minute 5; null unless both parts are whole numbers. */
export function parseReminderTime(text: string): { hour: number; minute: number } | null {
  const [hourText, minuteText] = text.split(':');
  if (hourText === undefined || minuteText === undefined) return null;
  if (!/^\d+$/.test(hourText) || !/^\d+$/.test(minuteText)) return null;
  return { hour: Number(hourText), minute: Number(minuteText) };
}

export function RemindersPane({ open, ports }: RemindersPaneProps) {
  const { t } = useTranslator();
  const prefs = useIntegrationPrefs(open, ports);
  const { settings, readFailed } = prefs;
  const [permission, setPermission] = useState<NotificationPermission>('unavailable');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    setError(null);
    ports.notificationPermission().then(setPermission, () => setPermission('unavailable'));
  }, [open, ports]);

  const store = async (patch: Partial<ReminderPrefs>) => {
    setBusy(true);
    try {
      await prefs.update((stored) => ({ ...stored, reminders: { ...stored.reminders, ...patch } }));
    } catch {
      setError(t('reminders.changeFailed'));
    } finally {
      setBusy(false);
    }
  };

  const switchReminders = async (on: boolean) => {
    setError(null);
    if (!on) return store({ enabled: false });
    let current = permission;
    if (current === 'prompt') {
      current = await ports.requestNotificationPermission().catch((): NotificationPermission => 'denied');
      if (current !== 'granted') current = current === 'unavailable' ? 'unavailable' : 'denied';
      setPermission(current);
    }
    if (current !== 'granted') {
      setError(t(current === 'unavailable' ? 'reminders.noNotificationService' : 'reminders.allowNotifications'));
      return undefined;
    }
    return store({ enabled: true });
  };

  const title = <h3 class="settings-pane__title">{t('reminders.title')}</h3>;
  if (settings === null) {
    return (
      <>
        {title}
        {readFailed && (
          <p class="form-error" role="alert">
            {t('reminders.readFailed')}
          </p>
        )}
      </>
    );
  }
  const reminders = settings.reminders;
  const enabled = reminders.enabled && permission === 'granted';
  return (
    <>
      {title}
      <div class="settings-group">
        <SettingRow
          controlId="settings-reminders"
          label={t('reminders.remindDue')}
          description={t('reminders.remindDueDescription')}
        >
          <Switch
            id="settings-reminders"
            checked={enabled}
            disabled={busy}
            onChange={(on) => void switchReminders(on)}
          />
        </SettingRow>
        <SettingRow controlId="settings-reminder-time" label={t('reminders.time')}>
          <input
            id="settings-reminder-time"
            class="settings-time"
            type="time"
            value={reminderTimeText(reminders)}
            disabled={busy || !enabled}
            onChange={(event) => {
              const time = parseReminderTime(event.currentTarget.value);
              if (time !== null) void store(time);
            }}
          />
        </SettingRow>
        <SettingRow
          controlId="settings-task-names"
          label={t('reminders.showTaskNames')}
          description={t('reminders.showTaskNamesDescription')}
        >
          <Switch
            id="settings-task-names"
            checked={reminders.showTaskNames}
            disabled={busy || !enabled}
            onChange={(on) => void store({ showTaskNames: on })}
          />
        </SettingRow>
      </div>
      {error !== null && (
        <p class="form-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
