import { useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { SERVICE_ORIGIN } from '../../src/generated/app-context';
import { ExternalLinkIcon } from '../../ui';
import type { SettingsClient, SettingsPorts } from '../settings-ports';

export interface AccountPaneProps {
  readonly client: SettingsClient | null;
  readonly signedIn: boolean;
  readonly ports: SettingsPorts;
}

/** Where the account's own settings live on the web: the service's public origin, else the product's site. */
export function webSettingsUrl(client: SettingsClient | null): string {
  const origin = client?.getConfig().publicOrigin ?? SERVICE_ORIGIN;
  return `${origin.replace(/\/+$/, '')}/app`;
}

export function AccountPane({ client, signedIn, ports }: AccountPaneProps) {
  const { t, rich } = useTranslator();
  const [linkFailed, setLinkFailed] = useState(false);
  const username = client?.session.getUsername() ?? null;

  if (!signedIn) {
    return (
      <>
        <h3 class="settings-pane__title">{t('account.title')}</h3>
        <p class="settings-pane__description">{t('account.signedOut')}</p>
      </>
    );
  }
  const open = () => {
    setLinkFailed(false);
    ports.openExternalUrl(webSettingsUrl(client)).catch(() => setLinkFailed(true));
  };
  return (
    <>
      <h3 class="settings-pane__title">{t('account.title')}</h3>
      {username !== null && username !== '' && (
        <p class="settings-pane__description">{rich('account.signedInAs', { username })}</p>
      )}
      <div class="settings-group">
        <div class="settings-row">
          <div class="settings-row__text">
            <div class="settings-row__label">{t('account.webSettings')}</div>
            <div class="settings-row__description">{t('account.webSettingsDescription')}</div>
          </div>
          <div class="settings-row__control">
            <button type="button" class="settings-button" onClick={open}>
              {t('account.openOnWeb')} <ExternalLinkIcon size={12} aria-hidden="true" />
            </button>
          </div>
        </div>
      </div>
      {linkFailed && (
        <p class="form-error" role="alert">
          {t('account.openLinkFailed')}
        </p>
      )}
    </>
  );
}
