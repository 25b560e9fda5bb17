import type { VaultSessionPort, VaultSessionSnapshot } from './app-controller';

// The vault session of a window that has none: only the main window keeps the offline vault (and a page outside the
// application has no host to keep it). This one stays locked, knows of no vault, and refuses every operation.
const LOCKED: VaultSessionSnapshot = { phase: 'locked' };
const missing = () => Promise.reject(new Error('This window has no offline vault.'));

export function createShellVaultSession(): VaultSessionPort {
  return {
    getSnapshot: () => LOCKED,
    subscribe: () => () => undefined,
    hasVault: () => Promise.resolve(false),
    unlockCached: () => Promise.resolve(false),
    attachAuthenticated: missing,
    setForeground: () => undefined,
    retrySync: () => undefined,
    lock: missing,
    signOut: missing,
    discardBlocked: missing,
  };
}
