// Helpers for tests only; code that ships never imports them.
export { bytesOf, noteNode, pendingUpdate, textNote } from './fixtures';
export { folderPayload, notePayload, writeLocally } from './local-writes';
export type { SecretService } from './secret-service';
export { startSecretService } from './secret-service';
export type { FakeWorld } from './session-fakes';
export { SESSION_TEXTS, fakeWorld } from './session-fakes';
export type { RunnerSettings } from './sync-runner';
export type { SyncAccount } from './sync-setup';
export {
  createServiceNote,
  FOLDER_METADATA,
  newAccount,
  NOTE_METADATA,
  openVaultStore,
  serviceTree,
  syncClientOf,
  vaultEntries,
} from './sync-setup';
export type { HarnessVault } from './vault-harness';
export { harnessPath, startVaultHarness } from './vault-harness';
