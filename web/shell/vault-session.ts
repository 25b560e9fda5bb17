import type { VaultSessionPort, VaultSessionSnapshot } from './app-controller';

// The vault session the main window runs on. The offline vault's session is not part of this build: this one stays
// locked, knows of no vault, and refuses every operation saying so.
const LOCKED: VaultSessionSnapshot = { phase: 'locked' };
const missing = () => Promise.reject(new Error('The offline vault session is not part of this build.'));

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
