// The front end's side of the host: every other module reaches native code only through these.
import { SERVICE_ORIGIN } from '../src/generated/app-context';
import * as appInfo from './app-info';
import { type AutoLockDependencies, startAutoLock, useAutoLockWith } from './auto-lock';
import * as integration from './integration';
import { type Bridge, createBridge } from './bridge';
import { nativeHostOf } from './native-host';
import * as deepLinks from './deep-links';
import * as devicePrefs from './device-prefs';
import * as menu from './menu';
import { createQuitHandshake } from './quit';
import { fetchTransport } from './transport';
import { createCurrentWindow, type CurrentWindow } from './window';
import { createWindowLayout } from './window-layout';

export type {
  Bridge,
  CommandArgs,
  CommandResult,
  InvokeOptions,
  JsonCommandName,
  ListenOptions,
  NativeEvent,
  NativeEventName,
  RawBodyOptions,
  Unsubscribe,
} from './bridge';
export { createBridge } from './bridge';
export type { AutoLockDependencies } from './auto-lock';
export { copyToClipboard } from './clipboard';
export { type DeepLink, noteLinkUrl } from './deep-links';
export type { WindowLayout, WindowLayoutName } from './window-layout';
export {
  INTEGRATION_PREFS_CHANGED,
  type IntegrationPrefs,
  type IntegrationSettings,
  integrationErrorMessage,
  LOCK_AFTER_CHOICES,
  onIntegrationPrefsChanged,
  type ReminderPrefs,
  SHORTCUT_CHOICES,
  type ShortcutChoice,
} from './integration';
export type { NativeHost } from './native-host';
export { createQuitHandshake, QUIT_SAVE_LIMIT_MS, type QuitHandshake, type QuitSaver } from './quit';
export type { BridgeRequest, BridgeResponse, BridgeTransport } from './transport';
export type { CurrentWindow, DragDropEvent, Monitor, PhysicalPosition, PhysicalSize, WindowTheme } from './window';

const host = nativeHostOf(globalThis);

/** The bridge of this page. */
export const bridge: Bridge = createBridge({ transport: fetchTransport, host });

export const invokeNative: Bridge['invokeNative'] = (name, ...params) => bridge.invokeNative(name, ...params);
export const invokeNativeJson: Bridge['invokeNativeJson'] = (name, args) => bridge.invokeNativeJson(name, args);
export const listenNative: Bridge['listenNative'] = (event, handler, options) =>
  bridge.listenNative(event, handler, options);

/** The window this page is shown in; outside the application its label is empty. */
export function getCurrentWindow(): CurrentWindow {
  return createCurrentWindow(bridge, host?.windowLabel ?? '');
}

/** The note service's origin: the one the host's HTTP bridge reaches, else (outside the application) the built-in one. */
export function getServiceOrigin(): string {
  return host?.serviceOrigin ?? SERVICE_ORIGIN;
}

/** Whether the application was started to be driven by WebDriver (end-to-end tests only). */
export function isDrivenByAutomation(): boolean {
  return host?.automation ?? false;
}

export const getAppVersion = (): Promise<string> => appInfo.getAppVersion(bridge);

/** The integration preferences and whether the application starts at login. */
export const getIntegrationPrefs = (): Promise<integration.IntegrationSettings> =>
  integration.getIntegrationPrefs(bridge);
/** Stores and applies the preferences, then announces INTEGRATION_PREFS_CHANGED whether that worked or not. */
export const setIntegrationPrefs = (next: integration.IntegrationPrefs): Promise<integration.IntegrationSettings> =>
  integration.setIntegrationPrefs(bridge, next);
export const setOpenAtLogin = (enabled: boolean): Promise<boolean> => integration.setOpenAtLogin(bridge, enabled);
export const openExternalUrl = (url: string, openWith?: string): Promise<void> =>
  appInfo.openExternalUrl(bridge, url, openWith);

const quitHandshake = createQuitHandshake({ bridge });
export const { registerQuitSaver, saveOpenNoteBeforeQuit, listenQuitRequested } = quitHandshake;

/** The main window's size, limits and translucent sidebar for the sign-in and workspace layouts. */
export const windowLayout = createWindowLayout({
  window: getCurrentWindow(),
  setVibrancy: (enabled) => invokeNative('vibrancy_set_workspace', { enabled }),
  page: {
    // Read when used, like the page's globals below: loading this module needs no document, so tests that run in
    // Node can load the folders that stand on it.
    get root() {
      return document.documentElement;
    },
    innerWidth: () => window.innerWidth,
    innerHeight: () => window.innerHeight,
  },
});
export const { applyWindowLayout, applyLayoutVibrancy, fitSignInWindow } = windowLayout;

/** Every note link handed to the application, once each. */
export const onDeepLink = (callback: (link: deepLinks.DeepLink) => void) => deepLinks.onDeepLink(bridge, callback);

export const subscribeMenuActions = (handler: (id: string) => void) => menu.subscribeMenuActions(bridge, handler);
export const onMenuAction = subscribeMenuActions;
export const setMenuEnabled = (id: string, enabled: boolean) => menu.setMenuEnabled(bridge, id, enabled);

export const getHideContentWhenInactive = () => devicePrefs.getHideContentWhenInactive(bridge);
export const setHideContentWhenInactive = (enabled: boolean) => devicePrefs.setHideContentWhenInactive(bridge, enabled);
export const getRequireTouchId = () => devicePrefs.getRequireTouchId(bridge);
export const setRequireTouchId = (enabled: boolean) => devicePrefs.setRequireTouchId(bridge, enabled);

const autoLockDependencies: AutoLockDependencies = {
  readMinutes: async () => (await getIntegrationPrefs()).lockAfterMinutes,
  listenNative: (event, handler) => listenNative(event, handler),
  get window() {
    return window;
  },
  hasFocus: () => document.hasFocus(),
  now: () => Date.now(),
};

/** Locks the workspace after the window has been in the background for the minutes the user chose. */
export const useAutoLock = (lock: () => void): void => useAutoLockWith(lock, autoLockDependencies);
export const startWorkspaceAutoLock = (lock: () => void) => startAutoLock(autoLockDependencies, lock);
export type { DropCaptureDependencies } from './drops';
export { installDropCapture } from './drops';
export { saveFileWithDialog } from './file-saving';
// The menu actions heard on a given bridge; the one bound to this page's bridge is subscribeMenuActions.
export { CHECK_UPDATES_ACTION, subscribeMenuActions as subscribeMenuActionsOf } from './menu';
export { fetchTransport } from './transport';
