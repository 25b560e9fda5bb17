import type { IntegrationPrefs, IntegrationSettings } from '../shell';

// What the settings and feedback dialogs reach outside the page's own state: the host's device and integration
// preferences, the resume record, the browser and the application's version. The page's real ports are built
// over the bridge in page-ports.ts; tests pass fakes.

export type NotificationPermission = 'granted' | 'denied' | 'prompt' | 'unavailable';

export interface SettingsPorts {
  getHideContentWhenInactive(): Promise<boolean>;
  setHideContentWhenInactive(enabled: boolean): Promise<void>;
  getRequireTouchId(): Promise<boolean>;
  setRequireTouchId(enabled: boolean): Promise<void>;
  /** Forgets the remembered session on this computer at once. */
  clearResumeRecord(): Promise<void>;
  getIntegrationPrefs(): Promise<IntegrationSettings>;
  setIntegrationPrefs(next: IntegrationPrefs): Promise<IntegrationSettings>;
  setOpenAtLogin(enabled: boolean): Promise<boolean>;
  onIntegrationPrefsChanged(listener: () => void): () => void;
  notificationPermission(): Promise<NotificationPermission>;
  requestNotificationPermission(): Promise<NotificationPermission>;
  openExternalUrl(url: string): Promise<void>;
  appVersion(): Promise<string>;
  userAgent(): string;
}

/** The parts of the service client the dialogs use. */
export interface SettingsClient {
  readonly auth: {
    getSettings(): Promise<Readonly<Record<string, unknown>>>;
    updateSettings(settings: Readonly<Record<string, unknown>>): Promise<void>;
    syncResumeBlobAfterKeyChange(): Promise<void>;
  };
  readonly session: { getUsername(): string | null };
  readonly support: {
    reportIssue(report: { summary: string; type: 'bug' | 'feature' | 'other'; description: string }): Promise<void>;
  };
  getConfig(): { readonly publicOrigin?: string | undefined };
}
