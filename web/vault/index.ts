// The offline notes of the main window: their session wired to the host, and the screen shown when they cannot be
// opened.

import { captureImporter } from '../capture';
import { getQuillmarkClient } from '../client';
import { dueReminderScheduler } from '../reminders';
import { videoSessions } from '../content';
import type { VaultSession } from '../offline';
import { getCurrentWindow } from '../shell';
import { createVaultSession, IDLE_SESSION_PORTS } from './create-vault-session';

export { blockedVaultMessage } from './blocked-vault-message';
export {
  type BlockedVaultController,
  type BlockedVaultEvent,
  type BlockedVaultState,
  type BlockedVaultStore,
  confirmationMatches,
  createBlockedVaultController,
  createBlockedVaultStore,
  reduceBlockedVault,
} from './blocked-vault-state';
export { BlockedVaultScreen, type BlockedVaultScreenProps } from './BlockedVaultScreen';
export { createVaultSession, IDLE_SESSION_PORTS, nativeVaultApi, type VaultSessionPorts } from './create-vault-session';

let mainSession: VaultSession | null = null;

/** The main window's one vault session, made on first use; other windows (and the page outside the host) have none. */
export function mainVaultSession(): VaultSession | null {
  if (getCurrentWindow().label !== 'main') return null;
  mainSession ??= createVaultSession(getQuillmarkClient(), {
    ...IDLE_SESSION_PORTS,
    captures: captureImporter(),
    // Loaded only when a session attaches: most sign-ins seed nothing.
    seedWelcomeTree: async (client) => (await import('../welcome')).seedWelcomeTreeForClient(client),
    reminders: dueReminderScheduler,
    closeAllVideoSessions: () => videoSessions.closeAllVideoSessions(),
  });
  return mainSession;
}
