import { useEffect, useState } from 'preact/hooks';

import { LANGUAGE_NAMES, shortcutLabel, SUPPORTED_LANGUAGES, useTranslator } from '../../i18n';
import { integrationErrorMessage, type IntegrationPrefs, LOCK_AFTER_CHOICES, SHORTCUT_CHOICES } from '../../shell';
import { SettingRow, Switch } from '../controls';
import type { SettingsPorts } from '../settings-ports';
import { useIntegrationPrefs } from '../use-integration-prefs';

export interface GeneralPaneProps {
  readonly open: boolean;
  readonly signedIn: boolean;
  readonly ports: SettingsPorts;
  readonly onLanguageChange: (language: string) => Promise<void>;
}

const SHORTCUT_OFF = 'off';

export function GeneralPane({ open, signedIn, ports, onLanguageChange }: GeneralPaneProps) {
  return (
    <>
      <LanguageSection signedIn={signedIn} onLanguageChange={onLanguageChange} />
      <IntegrationSection open={open} ports={ports} />
    </>
  );
}

function LanguageSection({ signedIn, onLanguageChange }: Pick<GeneralPaneProps, 'signedIn' | 'onLanguageChange'>) {
  const { t, language } = useTranslator();
  const [changing, setChanging] = useState(false);
  const [failed, setFailed] = useState(false);
  const choose = async (next: string) => {
    setChanging(true);
    setFailed(false);
    try {
      await onLanguageChange(next);
    } catch {
      setFailed(true);
    } finally {
      setChanging(false);
    }
  };
  return (
    <section class="settings-section">
      <h3 class="settings-pane__title">{t('language.title')}</h3>
      <div class="settings-group">
        <SettingRow
          controlId="settings-language"
          label={t('language.label')}
          description={signedIn ? t('language.description') : t('language.signInToChange')}
        >
          <select
            id="settings-language"
            class="settings-select"
            value={language}
            disabled={!signedIn || changing}
            onChange={(event) => {
              const select = event.currentTarget;
              const next = select.value;
              // The interface language changes only once the account stored it.
              select.value = language;
              void choose(next);
            }}
          >
            {SUPPORTED_LANGUAGES.map((code) => (
              <option key={code} value={code}>
                {LANGUAGE_NAMES[code]}
              </option>
            ))}
          </select>
        </SettingRow>
      </div>
      {failed && (
        <p class="form-error" role="alert">
          {t('language.changeFailed')}
        </p>
      )}
    </section>
  );
}

function lockLabel(minutes: number, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (minutes === 0) return t('integration.lockNever');
  if (minutes === 60) return t('integration.lockAfterHour');
  return t('integration.lockAfterMinutes', { minutes });
}

function IntegrationSection({ open, ports }: { open: boolean; ports: SettingsPorts }) {
  const { t } = useTranslator();
  const prefs = useIntegrationPrefs(open, ports);
  const { settings, readFailed } = prefs;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (open) setError(null);
  }, [open, ports]);

  const change = async (patch: Partial<IntegrationPrefs>) => {
    setBusy(true);
    setError(null);
    try {
      await prefs.update((stored) => ({ ...stored, ...patch }));
    } catch (failure) {
      setError(integrationErrorMessage(failure));
      await prefs.reread();
    } finally {
      setBusy(false);
    }
  };

  const changeOpenAtLogin = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const openAtLogin = await ports.setOpenAtLogin(enabled);
      prefs.showOpenAtLogin(openAtLogin);
    } catch {
      setError(t('integration.openAtLoginFailed'));
    } finally {
      setBusy(false);
    }
  };

  const shown = settings;
  return (
    <section class="settings-section">
      <h3 class="settings-pane__title">{t('integration.title')}</h3>
      {shown === null ? (
        readFailed && (
          <p class="form-error" role="alert">
            {t('integration.readFailed')}
          </p>
        )
      ) : (
        <>
          <div class="settings-group">
            <SettingRow
              controlId="settings-keep-in-tray"
              label={t('integration.keepInMenuBar')}
              description={t('integration.keepInMenuBarDescription', { shortcut: shortcutLabel('Ctrl+Q', t) })}
            >
              <Switch
                id="settings-keep-in-tray"
                checked={shown.keepInMenuBar}
                disabled={busy}
                onChange={(on) => void change({ keepInMenuBar: on })}
              />
            </SettingRow>
            <SettingRow
              controlId="settings-shortcut"
              label={t('integration.shortcut')}
              description={t('integration.shortcutDescription')}
            >
              <select
                id="settings-shortcut"
                class="settings-select"
                value={shown.quickNoteShortcut ?? SHORTCUT_OFF}
                disabled={busy || !shown.keepInMenuBar}
                onChange={(event) => {
                  const select = event.currentTarget;
                  const value = select.value;
                  // The selection shows the stored shortcut until the host accepted the new one.
                  select.value = shown.quickNoteShortcut ?? SHORTCUT_OFF;
                  void change({ quickNoteShortcut: value === SHORTCUT_OFF ? null : value });
                }}
              >
                {SHORTCUT_CHOICES.map((choice) => (
                  <option key={choice.value ?? SHORTCUT_OFF} value={choice.value ?? SHORTCUT_OFF}>
                    {choice.value === null ? t('integration.shortcutOff') : shortcutLabel(choice.value, t)}
                  </option>
                ))}
              </select>
            </SettingRow>
            <SettingRow
              controlId="settings-lock-after"
              label={t('integration.lockWhenInactive')}
              description={t('integration.lockWhenInactiveDescription')}
            >
              <select
                id="settings-lock-after"
                class="settings-select"
                value={String(shown.lockAfterMinutes)}
                disabled={busy}
                onChange={(event) => void change({ lockAfterMinutes: Number(event.currentTarget.value) })}
              >
                {LOCK_AFTER_CHOICES.map((minutes) => (
                  <option key={minutes} value={String(minutes)}>
                    {lockLabel(minutes, t)}
                  </option>
                ))}
              </select>
            </SettingRow>
            <SettingRow
              controlId="settings-open-at-login"
              label={t('integration.openAtLogin')}
              description={t('integration.openAtLoginDescription')}
            >
              <Switch
                id="settings-open-at-login"
                checked={shown.openAtLogin}
                disabled={busy}
                onChange={(on) => void changeOpenAtLogin(on)}
              />
            </SettingRow>
          </div>
          {error !== null && (
            <p class="form-error" role="alert">
              {error}
            </p>
          )}
        </>
      )}
    </section>
  );
}
