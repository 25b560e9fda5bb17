import { useTranslator } from '../../i18n';
import { SettingRow, Switch } from '../controls';

export type PrivacyControl = 'hideContent' | 'touchId' | 'remember';

export interface PrivacyValues {
  readonly hideContent: boolean;
  readonly touchId: boolean;
  readonly remember: boolean;
  readonly loading: boolean;
}

export const INITIAL_PRIVACY: PrivacyValues = { hideContent: true, touchId: false, remember: false, loading: true };

export interface PrivacyPaneProps {
  readonly values: PrivacyValues;
  readonly busy: PrivacyControl | null;
  readonly signedIn: boolean;
  readonly onChange: (control: PrivacyControl, on: boolean) => void;
}

export function PrivacyPane({ values, busy, signedIn, onChange }: PrivacyPaneProps) {
  const { t } = useTranslator();
  const disabled = busy !== null;
  return (
    <>
      <h3 class="settings-pane__title">{t('settings.panes.privacy')}</h3>
      <p class="settings-pane__description">{t('settings.privacy.description')}</p>
      {values.loading ? (
        <p class="settings-hint">{t('settings.loading')}</p>
      ) : (
        <div class="settings-group">
          <SettingRow
            controlId="settings-hide-content"
            label={t('settings.privacy.hideContent')}
            description={t('settings.privacy.hideContentDescription')}
          >
            <Switch
              id="settings-hide-content"
              checked={values.hideContent}
              disabled={disabled}
              onChange={(on) => onChange('hideContent', on)}
            />
          </SettingRow>
          <SettingRow
            controlId="settings-touch-id"
            label={t('settings.privacy.touchId')}
            description={t('settings.privacy.touchIdDescription')}
          >
            <Switch
              id="settings-touch-id"
              checked={values.touchId}
              disabled={disabled}
              onChange={(on) => onChange('touchId', on)}
            />
          </SettingRow>
          <SettingRow
            controlId="settings-remember"
            label={t('settings.privacy.rememberSession')}
            description={signedIn ? t('settings.privacy.rememberSessionDescription') : t('settings.signInToChange')}
          >
            <Switch
              id="settings-remember"
              checked={values.remember}
              disabled={disabled || !signedIn}
              onChange={(on) => onChange('remember', on)}
            />
          </SettingRow>
        </div>
      )}
    </>
  );
}
