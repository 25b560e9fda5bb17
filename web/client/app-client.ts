// The application's one service client. The shell connects the native host once at start-up; the first caller
// of `getQuillmarkClient` then creates the client over the desktop platform, and every later caller gets the
// same one, so that there is one session, one refresh and one log for the whole page.

import { SERVICE_ORIGIN } from '../src/generated/app-context';
import { QuillmarkClient } from './client';
import type { QuillmarkClientConfigInput } from './config';
import { createNativePlatform, type NativeHost } from './platform/platform-adapters';

let connectedHost: NativeHost | null = null;
let instance: QuillmarkClient | null = null;

export function desktopClientConfig(serviceOrigin: string): QuillmarkClientConfigInput {
  return {
    apiBaseUrl: `${serviceOrigin}/api`,
    publicOrigin: serviceOrigin,
    logging: { enabled: true, redactSensitive: true, maxLogEntries: 500 },
    dev: { logToConsole: false },
  };
}

/** Called once by the shell before anything asks for the client; later calls change nothing. */
export function connectNativeHost(host: NativeHost): void {
  connectedHost ??= host;
}

export function getQuillmarkClient(): QuillmarkClient {
  if (instance !== null) return instance;
  if (connectedHost === null) throw new Error('getQuillmarkClient: the native host has not been connected yet');
  // The origin the host's HTTP bridge is scoped to: requests to any other would be refused there.
  const serviceOrigin = connectedHost.serviceOrigin ?? SERVICE_ORIGIN;
  instance = new QuillmarkClient(desktopClientConfig(serviceOrigin), createNativePlatform(connectedHost));
  return instance;
}
