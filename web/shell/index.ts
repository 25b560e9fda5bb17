// The front end's side of the host: every other module reaches native code only through these.
import { SERVICE_ORIGIN } from '../src/generated/app-context';
import * as appInfo from './app-info';
import { type Bridge, createBridge } from './bridge';
import { nativeHostOf } from './native-host';
import { createQuitHandshake } from './quit';
import { fetchTransport } from './transport';
import { createCurrentWindow, type CurrentWindow } from './window';

export type {
  Bridge,
  CommandArgs,
  CommandResult,
  InvokeOptions,
  ListenOptions,
  NativeEvent,
  NativeEventName,
  RawBodyOptions,
  Unsubscribe,
} from './bridge';
export { createBridge } from './bridge';
export { copyToClipboard } from './clipboard';
export type { NativeHost } from './native-host';
export { createQuitHandshake, QUIT_SAVE_LIMIT_MS, type QuitHandshake, type QuitSaver } from './quit';
export type { BridgeRequest, BridgeResponse, BridgeTransport } from './transport';
export type { CurrentWindow, DragDropEvent, Monitor, PhysicalPosition, PhysicalSize, WindowTheme } from './window';

const host = nativeHostOf(globalThis);

/** The bridge of this page. */
export const bridge: Bridge = createBridge({ transport: fetchTransport, host });

export const invokeNative: Bridge['invokeNative'] = (name, ...params) => bridge.invokeNative(name, ...params);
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
export const openExternalUrl = (url: string, openWith?: string): Promise<void> =>
  appInfo.openExternalUrl(bridge, url, openWith);

const quitHandshake = createQuitHandshake({ bridge });
export const { registerQuitSaver, saveOpenNoteBeforeQuit, listenQuitRequested } = quitHandshake;
