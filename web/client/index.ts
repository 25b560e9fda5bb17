// The note service's client: accounts, nodes, sharing, attachments and the crypto and transport beneath them.
export type { BrowserAuthExchange, BrowserAuthStart, BrowserProvider, OAuthRegisterOptions } from './account/oauth-api';
export { OAuthApi } from './account/oauth-api';
export type { SessionResumeCommand, SessionResumeInvoke } from './account/session-resume';
export { NativeSessionResume } from './account/session-resume';
export { MIN_PASSWORD_LENGTH, validateEmail } from './account/validators';
export { connectNativeHost, desktopClientConfig, getQuillmarkClient } from './app-client';
export type {
  AttachmentFile,
  AttachmentMetadata,
  AttachmentRecord,
  PercentCallback,
  StreamingPlaybackInfo,
} from './attachments/attachments-api';
export { QuillmarkClient } from './client';
export type { QuillmarkClientConfigInput } from './config';
export { createMultipartUpload } from './platform/multipart';
export type { HttpBridgeCommand, HttpBridgeInvoke } from './platform/native-fetch';
export type { ClientPlatform, HttpFunction, HttpResponse } from './platform/platform';
export { type AesGcm, defaultAesGcm, scriptAesGcm, webCryptoAesGcm } from './crypto/aes-gcm';
export { secureRandomBytes, secureRandomUUID } from './crypto/random';
export { bridgeHttpInvoke, createNativePlatform } from './platform/platform-adapters';
export { parsePublicShareUrl, publicShareUrl } from './sharing/public-share-url';
export type { CreatePublicShareInput, CreatedPublicShare, PublicShareRecord } from './sharing/public-shares-api';
export type {
  DecryptedPendingShare,
  PendingShare,
  ShareEntry,
  SharePermission,
  ShareResult,
} from './sharing/shares-api';
export { bytesToHex } from './transport/bytes';
export { isJsonObject, type JsonObject } from './transport/decode';
export { validateStoredMetadata, type NodeMetadata } from './nodes/node-validators';
export { zeroOut } from './crypto/secrets';
export {
  isAPIError,
  QuillmarkAPIError,
  QuillmarkAuthError,
  QuillmarkError,
  QuillmarkNetworkError,
} from './transport/errors';
export { MaintenanceMonitor } from './transport/maintenance';
export { fetchServerConfig } from './transport/server-config';
