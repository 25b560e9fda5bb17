import type { Bridge } from './bridge';

/** The application's version, as the host reports it (the client identity and the update check use it). */
export async function getAppVersion(bridge: Pick<Bridge, 'invokeShell'>): Promise<string> {
  const version = await bridge.invokeShell('plugin:app|version');
  if (typeof version !== 'string') throw new Error('the host answered the version query without a text');
  return version;
}

/**
 * Opens an address outside the application with the system's handler for it, or with the named program. The host
 * opens only http, https, mailto and tel addresses and rejects anything else with its refusal text.
 */
export async function openExternalUrl(
  bridge: Pick<Bridge, 'invokeShell'>,
  url: string,
  openWith?: string,
): Promise<void> {
  await bridge.invokeShell('plugin:opener|open_url', { url, with: openWith ?? null });
}
