import {
  getAppVersion,
  getHideContentWhenInactive,
  getIntegrationPrefs,
  getRequireTouchId,
  invokeNative,
  openExternalUrl,
  setHideContentWhenInactive,
  setIntegrationPrefs,
  setOpenAtLogin,
  setRequireTouchId,
} from '../shell';
import { onIntegrationPrefsChanged } from '../shell/integration';
import type { NotificationPermission, SettingsPorts } from './settings-ports';

// The settings dialogs' ports over the page's bridge to the host.

const PERMISSIONS: readonly NotificationPermission[] = ['granted', 'denied', 'prompt', 'unavailable'];

function permissionOf(answer: unknown): NotificationPermission {
  return PERMISSIONS.find((permission) => permission === answer) ?? 'unavailable';
}

export const pageSettingsPorts: SettingsPorts = {
  getHideContentWhenInactive,
  setHideContentWhenInactive,
  getRequireTouchId,
  setRequireTouchId,
  clearResumeRecord: async () => {
    await invokeNative('session_resume_clear');
  },
  getIntegrationPrefs,
  setIntegrationPrefs,
  setOpenAtLogin,
  onIntegrationPrefsChanged: (listener) => onIntegrationPrefsChanged(listener),
  notificationPermission: async () => permissionOf(await invokeNative('reminders_permission')),
  requestNotificationPermission: async () => permissionOf(await invokeNative('reminders_request_permission')),
  openExternalUrl: (url) => openExternalUrl(url),
  appVersion: getAppVersion,
  userAgent: () => globalThis.navigator?.userAgent ?? '',
};
