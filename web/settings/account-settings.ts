import type { SettingsClient, SettingsPorts } from './settings-ports';

// The account settings the dialog changes on the service: the remembered-session lifetime in the privacy group.
// Every write replaces a whole group, so each change reads the groups afresh and changes one field.

/** Minutes a remembered session lasts when the user turns it on without an earlier lifetime: one day. */
export const DEFAULT_REMEMBER_MINUTES = 1440;

type Settings = Readonly<Record<string, unknown>>;

export function settingsGroup(settings: Settings, name: string): Record<string, unknown> {
  const group = settings[name];
  return typeof group === 'object' && group !== null && !Array.isArray(group) ? { ...group } : {};
}

function rememberedMinutes(privacy: Record<string, unknown>): number {
  const minutes = privacy['shortLivedUnlockMinutes'];
  return typeof minutes === 'number' && minutes > 0 ? minutes : 0;
}

export function rememberSessionIsOn(settings: Settings): boolean {
  return rememberedMinutes(settingsGroup(settings, 'privacy')) > 0;
}

/**
 * Stores the choice, then brings this computer's record in line at once: switched on, the session is saved now
 * rather than at the next session refresh, so a quit straight after is remembered; switched off, it is forgotten.
 */
export async function writeRememberSession(client: SettingsClient, ports: SettingsPorts, on: boolean): Promise<void> {
  const privacy = settingsGroup(await client.auth.getSettings(), 'privacy');
  const existing = rememberedMinutes(privacy);
  const minutes = on ? (existing > 0 ? existing : DEFAULT_REMEMBER_MINUTES) : 0;
  await client.auth.updateSettings({ privacy: { ...privacy, shortLivedUnlockMinutes: minutes } });
  if (on) await client.auth.syncResumeBlobAfterKeyChange();
  else await ports.clearResumeRecord();
}
