// The front end's offline store: the connection to the native vault, the vault's schema, the local store over
// it (or in memory while no vault is open), its caches and its full-text search.
//
// Wiring to the host: `new NativeVault({ invoke: (name, args) => invokeNative(name, args), writeMedia: (bytes,
// headers) => invokeNative('vault_media_write', bytes, { headers }), readMedia: (args) =>
// invokeNative('vault_media_read', args) })`.

export {
  CONNECTION_CLOSED_MESSAGE,
  type InvokeCommand,
  type MediaWriteHeaders,
  type SqlConnection,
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
export { rebuildSearchIndex } from './search-index';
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
