// The front end's offline store: the connection to the native vault, the vault's schema, the local store over
// it (or in memory while no vault is open), its caches and its full-text search.
//
// Wiring to the host: `new NativeVault({ invoke: (name, args) => invokeNativeJson(name, args), writeMedia: (bytes,
// headers) => invokeNative('vault_media_write', bytes, { headers }), readMedia: (args) =>
// invokeNative('vault_media_read', args) })`.

export {
  CONNECTION_CLOSED_MESSAGE,
  type InvokeCommand,
  type MediaWriteHeaders,
  type SqlConnection,
  type VaultCommand,
  VaultConnection,
  type VaultNativeApi,
  withTransaction,
} from './connection';
export {
  extractIndexText,
  foldForSearch,
  HIGHLIGHT_END,
  HIGHLIGHT_START,
  normalizeIndexText,
  SEARCH_RESULT_LIMIT,
  stripHtml,
} from './index-text';
export {
  isValidMediaId,
  type MediaStore,
  mediaCacheKey,
  openMediaBlob,
  retainCachedMedia,
  sealMediaBlob,
  VaultBlobStore,
} from './media';
export { MemoryVaultStore, type MemoryStoreOptions } from './memory-store';
export { NativeVault, type NativeVaultOptions } from './native-vault';
export {
  type AttachmentCacheStats,
  type CachedAttachment,
  type ContentSnapshot,
  DEFAULT_SYNC_META,
  type DownloadedContentStats,
  type FavoriteEntry,
  type FavoriteIntent,
  type GalleryThumbnail,
  type JsonObject,
  type LocalMutation,
  type LocalNode,
  type MediaKind,
  type OutboxOp,
  type OutboxOpType,
  type OutboxPayload,
  type OutboxStatus,
  type SearchHit,
  type SyncMeta,
  type SyncMetaPatch,
  type ThumbnailCacheStats,
  UNRESOLVED_OUTBOX_STATUSES,
  type VisitEntry,
} from './records';
export {
  createApplicationRuntime,
  defaultRuntime,
  ENGINE_MESSAGES,
  type EngineMessageKey,
  type EngineRuntime,
  OfflineError,
  offlineError,
  type TranslateText,
} from './runtime';
export { ensureSearchTable, migrateVaultSchema, SCHEMA_VERSION, VaultSchemaTooNewError } from './schema';
export {
  ACCOUNT_LIMIT_TEXT,
  canonicalPayload,
  type CoalesceInput,
  type CoalesceResult,
  coalesceOutbox,
  outboxContentHash,
  type PushReason,
  type PushResult,
  pushOutbox,
  sameAsSent,
  SHARE_KEYS_HOLD,
  TREE_DEPTH_TEXT,
} from './outbox';
export { rebuildSearchIndex } from './search-index';
export type { ServiceNode, SyncClient } from './service-port';
export { inSyncQueue, pushFavoritesAndVisits, SyncEngine, type SyncResult, type SyncStatus } from './sync-engine';
export {
  decideRemoteChange,
  fromServiceNode,
  keepCachedContent,
  mayApplyRemoteDelete,
  mayApplyRemoteUpsert,
  mergeBaseline,
  mergeRemoteChanges,
  syncMerges,
} from './sync-merges';
export {
  createSyncScheduler,
  MAX_RETRY_DELAY_MS,
  retryDelayMs,
  SYNC_INTERVAL_MS,
  type SyncScheduler,
} from './sync-scheduler';
export { serializeStoreCalls } from './serialize';
export { SqliteVaultStore, type SqliteStoreOptions } from './sqlite-store';
export {
  type AttachmentMetadata,
  type CachedAttachmentInput,
  DEFAULT_STORE_LIMITS,
  MAX_THUMBNAIL_BYTES,
  type MutationBuilder,
  type OutboxConflict,
  type RemoteMergeResult,
  type SettleOutcome,
  type StoreLimits,
  type SyncChange,
  type SyncMerges,
  type VaultStore,
} from './store';
export {
  encodeSqlValue,
  decodeSqlValue,
  type SqlParam,
  type SqlColumnValue,
  type TaggedValue,
  type VaultRow,
} from './values';
export { authenticateLocally, type LocalAuthInvoke, type LocalAuthOutcome } from './local-auth';
export {
  type CreateNodeInput,
  type GetNodeOptions,
  OfflineRepository,
  publicNode,
  type RepositoryClient,
  type RepositoryNode,
  type RetrieveProgress,
  snapshotView,
  type UpdateNodePatch,
} from './repository';
export {
  type ManagerClient,
  type PromoteResult,
  type StoreKind,
  VaultStoreManager,
  type VaultStoreManagerPorts,
} from './vault-store-manager';
export {
  type CaptureImporterPort,
  IDLE_CAPTURE_IMPORTER,
  IDLE_REMINDER_PLANNER,
  PASSING_FAILURE_CODES,
  type ReminderPlannerPort,
  type SessionClient,
  VaultSession,
  type VaultSessionDependencies,
  type VaultSessionTexts,
  type VaultSessionVault,
  type VaultSnapshot,
  type VaultSyncState,
} from './vault-session';
export { matchExpression, searchTokens } from './index-text';
export { SEARCH_SQL } from './search-index';
export { sameUserId } from './service-port';
export { base64ToBytes, bytesToBase64 } from './values';
