// What the offline store needs of its surroundings: texts for its errors, the crypto provider's random bytes,
// ids and AES-GCM, and the platform timers. The default runtime speaks built-in English; the application runtime
// reads the translations.

import { type AesGcm, defaultAesGcm, secureRandomBytes, secureRandomUUID } from '../client';

export type MessageParams = Readonly<Record<string, unknown>>;
export type TimerHandle = ReturnType<typeof globalThis.setTimeout>;

/** The engine's texts in built-in English, by key. */
export const ENGINE_MESSAGES = {
  'incomingShare.readFailed': 'The shared item could not be read safely.',
  'incomingShare.sharedNoteFallback': 'Shared note',
  'session.keysNotRestored': 'Session keys were not restored',
  'session.noBlockedVault': 'No blocked local vault to discard',
  'offlineRepository.authRequiredToSync': 'Authentication required to sync',
  'offlineRepository.cannotSwitchUser': 'Cannot switch user: unresolved offline changes',
  'offlineRepository.conflictKeepLocalOnly': 'This conflict can only be resolved by keeping a local copy',
  'offlineRepository.conflictNoLongerExists': 'Conflict no longer exists',
  'offlineRepository.conflictResolutionNeeded': 'One or more changes need conflict resolution',
  'offlineRepository.destinationFolderNotCached': 'The destination folder is not cached on this device',
  'offlineRepository.importsRequireCachedNode': 'External imports require a cached node',
  'offlineRepository.importsRequireOwnedFolder': 'External imports require an owned folder',
  'offlineRepository.itemDeletedLocally': 'This item was deleted locally',
  'offlineRepository.itemNoLongerAvailable': 'This item is no longer available',
  'offlineRepository.itemNoLongerAvailableLocal': 'This item is no longer available in the local vault',
  'offlineRepository.localNoteUnavailable': 'Local note is unavailable',
  'offlineRepository.newerVersionRetry': 'A newer version is available. Retry loading this item.',
  'offlineRepository.noConfirmedServerVersion': 'This local item has no confirmed server version to take',
  'offlineRepository.noPermissionCreate': 'No permission to create inside this folder',
  'offlineRepository.noPermissionEdit': 'You don’t have permission to edit this item.',
  'offlineRepository.nodeNotAvailableLocal': 'Node is not available in the local vault',
  'offlineRepository.notCachedSignInToEdit': 'This item is not cached. Sign in to edit it.',
  'offlineRepository.onlyOwnerCanDelete': 'Only the owner can delete this item.',
  'offlineRepository.resolvePendingBeforeLatest': 'Resolve pending changes before loading the latest version.',
  'offlineRepository.schemaUpgradeBlocked': 'Schema upgrade blocked: unresolved offline changes',
  'offlineRepository.serverConflictCopy': '{{label}} (server conflict copy)',
  'offlineRepository.signInToCreateShared': 'Sign in to create inside a shared folder',
  'offlineRepository.signInToLoadLatest': 'Sign in to load the latest version.',
  'offlineRepository.syncBeforeMoving': 'Sync this item before moving it',
  'offlineRepository.syncBeforeSorting': 'Sync this folder before sorting it',
  'offlineRepository.syncDestinationBeforeMoving': 'Sync the destination folder before moving items into it',
  'offlineRepository.untitled': 'Untitled',
  'offlineRepository.vaultBelongsToOtherAccount': 'The offline notes on this device belong to a different account',
  'offlineRepository.vaultNotAssociated': 'The local vault is not associated with an account',
  'outboxAlgebra.cannotUpdatePendingDelete': 'Cannot update a node pending delete',
  'vaultStore.ambiguousMutationMismatch': 'Server node does not match the ambiguously sent mutation',
  'vaultStore.closed': 'Vault store is closed',
} as const satisfies Readonly<Record<string, string>>;

export type EngineMessageKey = keyof typeof ENGINE_MESSAGES;

export interface EngineRuntime {
  message(key: EngineMessageKey, params?: MessageParams): string;
  randomBytes(count: number): Uint8Array;
  randomUUID(): string;
  readonly aesGcm: AesGcm;
  setTimeout(callback: () => void, delayMs: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

/** Looks a translation key up; the application's translator has this shape. */
export type TranslateText = (key: string, params?: MessageParams) => string;

/** Replaces each "{{name}}" whose parameter is given and not null; other placeholders stay as written. */
export function fillPlaceholders(template: string, params?: MessageParams): string {
  if (params === undefined) return template;
  return template.replace(/\{\{(\w+)\}\}/g, (placeholder, name: string) => {
    const value = params[name];
    return value === undefined || value === null ? placeholder : String(value);
  });
}

function runtimeWith(message: EngineRuntime['message']): EngineRuntime {
  return {
    message,
    randomBytes: secureRandomBytes,
    randomUUID: secureRandomUUID,
    aesGcm: defaultAesGcm(),
    setTimeout: (callback, delayMs) => globalThis.setTimeout(callback, delayMs),
    clearTimeout: (handle) => globalThis.clearTimeout(handle),
  };
}

export const defaultRuntime: EngineRuntime = runtimeWith((key, params) =>
  fillPlaceholders(ENGINE_MESSAGES[key], params),
);

/** The runtime the application hands to its stores: texts come from "vault.engine.<key>" in the translations. */
export function createApplicationRuntime(translate: TranslateText): EngineRuntime {
  return runtimeWith((key, params) => translate(`vault.engine.${key}`, params));
}

/** The store's own errors: callers branch on `code`, the message is already in the user's language. */
export class OfflineError extends Error {
  override readonly name = 'OfflineError';
  readonly code: EngineMessageKey;

  constructor(code: EngineMessageKey, message: string) {
    super(message);
    this.code = code;
  }
}

export function offlineError(runtime: EngineRuntime, code: EngineMessageKey, params?: MessageParams): OfflineError {
  return new OfflineError(code, runtime.message(code, params));
}
