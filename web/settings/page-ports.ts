import {
  getAppVersion,
  getHideContentWhenInactive,
  getIntegrationPrefs,
  getRequireTouchId,
  invokeNative,
  onIntegrationPrefsChanged,
  openExternalUrl,
  setHideContentWhenInactive,
  setIntegrationPrefs,
  setOpenAtLogin,
  setRequireTouchId,
} from '../shell';
import { remindersBridge } from '../reminders';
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
  notificationPermission: async () => permissionOf(await remindersBridge.permission()),
  // The host answers whether notifications were allowed.
  requestNotificationPermission: async () => ((await remindersBridge.requestPermission()) ? 'granted' : 'denied'),
  openExternalUrl: (url) => openExternalUrl(url),
  appVersion: getAppVersion,
  userAgent: () => globalThis.navigator?.userAgent ?? '',
};
