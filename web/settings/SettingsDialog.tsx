import { useEffect, useRef, useState } from 'preact/hooks';

import { CalendarIcon, FolderIcon, LockIcon, ModalDialog, PersonIcon, SunIcon } from '../ui';
import { useTranslator } from '../i18n';
import { rememberSessionIsOn, writeRememberSession } from './account-settings';
import { errorText } from './controls';
import { AccountPane } from './panes/AccountPane';
import { GeneralPane } from './panes/GeneralPane';
import { INITIAL_PRIVACY, PrivacyPane, type PrivacyControl, type PrivacyValues } from './panes/PrivacyPane';
import { RemindersPane } from './panes/RemindersPane';
import { StoragePane, type StorageRepository } from './panes/StoragePane';
import { pageSettingsPorts } from './page-ports';
import type { SettingsClient, SettingsPorts } from './settings-ports';
import './settings.css';

// The one window in which the user changes the program's settings. Every control applies its change at once;
// each setting is written to its own home: the account's settings on the service, the host's device and
// integration preferences, and the offline store's caches.

export type SettingsPane = 'account' | 'privacy' | 'general' | 'reminders' | 'storage';

const PANES: ReadonlyArray<{ id: SettingsPane; Icon: typeof PersonIcon }> = [
  { id: 'account', Icon: PersonIcon },
  { id: 'privacy', Icon: LockIcon },
  { id: 'general', Icon: SunIcon },
  { id: 'reminders', Icon: CalendarIcon },
  { id: 'storage', Icon: FolderIcon },
];

export function isSettingsPane(value: string | null | undefined): value is SettingsPane {
  return PANES.some((pane) => pane.id === value);
}

export interface SettingsDialogProps {
  readonly open: boolean;
  readonly initialPane?: string | null;
  readonly onClose: () => void;
  readonly client: SettingsClient | null;
  readonly signedIn: boolean;
  /** The open vault's repository (its cache sizes and clearing); none while the vault is closed. */
  readonly repository: unknown;
  readonly onLanguageChange: (language: string) => Promise<void>;
  /** The host and browser behind the dialog; the page's own unless given. */
  readonly ports?: SettingsPorts;
}

const PRIVACY_FAILURES: Readonly<Record<PrivacyControl, string>> = {
  hideContent: 'settings.errors.hideContent',
  touchId: 'settings.errors.touchId',
  remember: 'settings.errors.rememberSession',
};

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, initialPane, onClose, client, signedIn, repository } = props;
  const ports = props.ports ?? pageSettingsPorts;
  const { t } = useTranslator();
  const [pane, setPane] = useState<SettingsPane>('privacy');
  const [privacy, setPrivacy] = useState<PrivacyValues>(INITIAL_PRIVACY);
  const [busy, setBusy] = useState<PrivacyControl | null>(null);
  const [error, setError] = useState<string | null>(null);
  const loadRun = useRef(0);

  useEffect(() => {
    if (open && isSettingsPane(initialPane)) setPane(initialPane);
  }, [open, initialPane]);

  useEffect(() => {
    if (!open) return;
    const run = ++loadRun.current;
    const current = () => run === loadRun.current;
    void (async () => {
      setPrivacy((values) => ({ ...values, loading: true }));
      setError(null);
      let failed = false;
      try {
        const [touchId, hideContent] = await Promise.all([
          ports.getRequireTouchId(),
          ports.getHideContentWhenInactive(),
        ]);
        if (current()) setPrivacy((values) => ({ ...values, touchId, hideContent }));
      } catch (failure) {
        failed = true;
        if (current()) setError(errorText(failure, t('settings.errors.load')));
      }
      if (signedIn && client !== null) {
        try {
          const remember = rememberSessionIsOn(await client.auth.getSettings());
          if (current()) setPrivacy((values) => ({ ...values, remember }));
        } catch (failure) {
          if (current() && !failed) setError(errorText(failure, t('settings.errors.load')));
        }
      }
      if (current()) setPrivacy((values) => ({ ...values, loading: false }));
    })();
  }, [open, signedIn, client, ports]);

  const changePrivacy = async (control: PrivacyControl, on: boolean) => {
    if (busy !== null) return;
    setBusy(control);
    setError(null);
    try {
      if (control === 'hideContent') await ports.setHideContentWhenInactive(on);
      else if (control === 'touchId') await ports.setRequireTouchId(on);
      else if (client !== null && signedIn) await writeRememberSession(client, ports, on);
      else throw new Error('');
      setPrivacy((values) => ({ ...values, [control]: on }));
    } catch (failure) {
      setError(errorText(failure, t(PRIVACY_FAILURES[control])));
    } finally {
      setBusy(null);
    }
  };

  return (
    <ModalDialog
      open={open}
      onClose={onClose}
      labelledBy="settings-title"
      className="settings-dialog"
      role="dialog"
      containFocus
    >
      <header class="settings-dialog__header">
        <h2 id="settings-title">{t('settings.title')}</h2>
        <span class="settings-dialog__product">Quillmark</span>
      </header>
      <div class="settings-dialog__body">
        <nav class="settings-sidebar" aria-label={t('settings.categoriesAria')}>
          {PANES.map(({ id, Icon }) => (
            <button
              key={id}
              type="button"
              class={`settings-sidebar__item ${id}${pane === id ? ' is-current' : ''}`}
              aria-current={pane === id ? 'page' : undefined}
              onClick={() => setPane(id)}
            >
              <Icon size={15} aria-hidden="true" />
              <span>{t(`settings.panes.${id}`)}</span>
            </button>
          ))}
        </nav>
        <div class="settings-content">
          <section class="settings-pane settings-pane--account" hidden={pane !== 'account'}>
            <AccountPane client={client} signedIn={signedIn} ports={ports} />
          </section>
          <section class="settings-pane settings-pane--privacy" hidden={pane !== 'privacy'}>
            <PrivacyPane
              values={privacy}
              busy={busy}
              signedIn={signedIn}
              onChange={(control, on) => void changePrivacy(control, on)}
            />
          </section>
          <section class="settings-pane settings-pane--general" hidden={pane !== 'general'}>
            <GeneralPane open={open} signedIn={signedIn} ports={ports} onLanguageChange={props.onLanguageChange} />
          </section>
          <section class="settings-pane settings-pane--reminders" hidden={pane !== 'reminders'}>
            <RemindersPane open={open} ports={ports} />
          </section>
          <section class="settings-pane settings-pane--storage" hidden={pane !== 'storage'}>
            {/* The open vault's repository keeps these caches; the session's snapshot types only what the workspace uses. */}
            <StoragePane open={open} repository={(repository ?? null) as StorageRepository | null} onError={setError} />
          </section>
        </div>
      </div>
      {error !== null && (
        <p class="form-error settings-dialog__error" role="alert">
          {error}
        </p>
      )}
      <footer class="settings-dialog__footer">
        <span class="settings-dialog__note">{t('settings.footer')}</span>
        <button type="button" class="btn-primary" onClick={onClose}>
          {t('dialogs.done')}
        </button>
      </footer>
    </ModalDialog>
  );
}
