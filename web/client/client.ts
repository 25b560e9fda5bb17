// The service client as the application holds it: configuration, transport, log, key hierarchy, session store
// and the account operations, wired together once.

import { AuthApi } from './account/auth-api';
import { AttachmentsApi } from './attachments/attachments-api';
import { ContentItemsApi } from './groups/content-items';
import { FavoritesApi, RecentApi } from './groups/favorites-api';
import { PushApi } from './groups/push-api';
import { SupportApi } from './groups/support-api';
import { VersionsApi } from './groups/versions-api';
import { OAuthApi } from './account/oauth-api';
import { SessionStore, type SessionRecord } from './account/session-store';
import {
  applyServerConfig,
  resolveClientConfig,
  validateClientConfig,
  type Argon2Params,
  type QuillmarkClientConfig,
  type QuillmarkClientConfigInput,
} from './config';
import { ClientCrypto } from './crypto/client-crypto';
import { NodesApi } from './nodes/nodes-api';
import { PublicSharesApi } from './sharing/public-shares-api';
import { SharesApi } from './sharing/shares-api';
import type { ClientPlatform } from './platform/platform';
import { setCompression } from './transport/gzip';
import { checkHealth, type HealthStatus } from './transport/health';
import { ClientLogger } from './transport/logger';
import type { MaintenanceMonitor } from './transport/maintenance';
import { ServerConfigLoader } from './transport/server-config';
import { ApiTransport } from './transport/transport';

export const INCOMPATIBLE_AUTH_MESSAGE =
  'Incompatible platform settings: credentialsMode "include" (cookie authentication) cannot be combined with ' +
  'getAccessToken (bearer authentication)';

export class QuillmarkClient {
  readonly platform: ClientPlatform;
  readonly crypto: ClientCrypto;
  readonly logger: ClientLogger;
  readonly session: SessionStore;
  readonly api: ApiTransport;
  readonly auth: AuthApi;
  readonly nodes: NodesApi;
  readonly oauth: OAuthApi;
  readonly shares: SharesApi;
  readonly publicShares: PublicSharesApi;
  readonly attachments: AttachmentsApi;
  readonly favorites: FavoritesApi;
  readonly recent: RecentApi;
  readonly support: SupportApi;
  readonly versions: VersionsApi;
  readonly contentItems: ContentItemsApi;
  readonly push: PushApi;
  readonly serverConfig: ServerConfigLoader;
  private currentConfig: QuillmarkClientConfig;

  constructor(input: QuillmarkClientConfigInput | undefined, platform: ClientPlatform) {
    const config = resolveClientConfig(input);
    validateClientConfig(config);
    if (platform.credentialsMode === 'include' && platform.getAccessToken !== undefined) {
      throw new Error(INCOMPATIBLE_AUTH_MESSAGE);
    }
    this.currentConfig = config;
    this.platform = platform;
    if (platform.compression !== undefined) setCompression(platform.compression);
    this.crypto = new ClientCrypto(config, platform);
    this.logger = new ClientLogger({
      ...config.logging,
      logToConsole: config.dev.logToConsole,
      randomUUID: platform.randomUUID,
    });
    const now = platform.now ?? Date.now;
    this.session = new SessionStore(now);
    this.api = new ApiTransport(
      config,
      platform,
      this.logger,
      () => this.session.getSessionId(),
      () => this.session.getUserId(),
    );
    this.serverConfig = new ServerConfigLoader(
      this.api,
      (server) => this.useConfig(applyServerConfig(this.currentConfig, server)),
      (error) => {
        if (this.currentConfig.dev.logToConsole)
          console.warn('[Quillmark] server configuration not loaded:', error.message);
      },
    );
    const authDependencies = {
      transport: this.api,
      crypto: this.crypto,
      session: this.session,
      serverConfig: this.serverConfig,
      platform,
      logToConsole: () => this.currentConfig.dev.logToConsole,
      now: () => new Date(now()),
    };
    this.auth = new AuthApi(authDependencies);
    this.api.setOnSessionRefreshed((expiresAt) => {
      this.session.updateSession({ jwtExpiresAt: expiresAt });
      this.auth.refreshShortLivedSession().catch((error: unknown) => {
        if (this.currentConfig.dev.logToConsole) console.warn('[Quillmark] resume record not renewed:', error);
      });
    });
    this.api.setOnTerminalSessionFailure(() => {
      platform.sessionResume?.clear().catch(() => undefined);
    });
    this.nodes = new NodesApi({
      transport: this.api,
      crypto: this.crypto,
      session: this.session,
      randomUUID: platform.randomUUID,
    });
    this.oauth = new OAuthApi({ transport: this.api, randomBytes: platform.randomBytes, account: authDependencies });
    // A web sign-in waiting for its passphrase does not outlive a lock.
    this.auth.onLocked(() => this.oauth.clearPendingLogin());
    const logToConsole = () => this.currentConfig.dev.logToConsole;
    this.shares = new SharesApi({
      transport: this.api,
      crypto: this.crypto,
      session: this.session,
      now: () => new Date(now()),
      logToConsole,
    });
    this.publicShares = new PublicSharesApi({
      transport: this.api,
      crypto: this.crypto,
      session: this.session,
      publicOrigin: () => this.currentConfig.publicOrigin,
      logToConsole,
    });
    // Locking and signing out forget what links opened here.
    this.auth.onLocked(() => this.publicShares.clearCache());
    this.auth.onLocked(() => platform.aesGcm.forgetKeys?.());
    this.attachments = new AttachmentsApi({
      transport: this.api,
      crypto: this.crypto,
      session: this.session,
      randomUUID: platform.randomUUID,
      // The service's chunk size once its configuration arrived; the default when it cannot be read.
      chunkSize: async () => {
        await this.ensureServerConfig().catch(() => undefined);
        return this.currentConfig.crypto.attachmentChunkSize;
      },
    });
    const quickAccess = {
      transport: this.api,
      session: this.session,
      nodes: this.nodes,
      logToConsole: () => this.currentConfig.dev.logToConsole,
    };
    this.favorites = new FavoritesApi(quickAccess);
    this.recent = new RecentApi(quickAccess);
    this.support = new SupportApi(this.api, this.session);
    const nodeKey = (nodeId: string) => this.attachments.getKNode(nodeId);
    this.contentItems = new ContentItemsApi({
      transport: this.api,
      crypto: this.crypto,
      nodeKey,
      randomUUID: platform.randomUUID,
    });
    this.versions = new VersionsApi({
      transport: this.api,
      crypto: this.crypto,
      nodeKey,
      nodes: this.nodes,
      itemsState: (nodeId) => this.contentItems.getState(nodeId),
    });
    this.push = new PushApi(this.api);
    // Locking and signing out wipe the node keys kept for attachments.
    this.auth.onLocked(() => this.attachments.clearNodeKeyCache());
    void this.serverConfig.initialize();
  }

  get config(): QuillmarkClientConfig {
    return this.currentConfig;
  }

  get maintenance(): MaintenanceMonitor {
    return this.api.maintenance;
  }

  ensureServerConfig(): Promise<void> {
    return this.serverConfig.ensure();
  }

  isAuthenticated(): boolean {
    return this.session.isAuthenticated();
  }

  getSession(): Readonly<SessionRecord> | null {
    return this.session.getSession();
  }

  getRemainingSessionTime(): number {
    return this.session.getRemainingSessionTime();
  }

  isJWTExpired(): boolean {
    return this.session.isJWTExpired();
  }

  getConfig(): Readonly<QuillmarkClientConfig> {
    return Object.freeze(structuredClone(this.currentConfig));
  }

  getRekeyArgon2Params(): Argon2Params | null {
    const rekey = this.currentConfig.crypto.argon2Rekey;
    if (rekey === undefined) return null;
    const complete = [rekey.memory, rekey.iterations, rekey.parallelism].every((value) => typeof value === 'number');
    return complete ? { ...rekey } : null;
  }

  /** The service's health, read from its own origin outside the API. */
  getHealth(): Promise<HealthStatus> {
    const origin = this.currentConfig.publicOrigin ?? globalThis.location?.origin;
    if (origin === undefined) return Promise.reject(new Error('getHealth: no origin to ask'));
    return checkHealth(this.platform, origin, this.currentConfig.timeout, this.platform.now ?? Date.now);
  }

  refreshAfterExternalAuthFailure(status: number, code: string | undefined): Promise<boolean> {
    return this.api.refreshAfterExternalAuthFailure(status, code);
  }

  private useConfig(config: QuillmarkClientConfig): void {
    this.currentConfig = config;
    this.api.updateConfig(config);
    this.crypto.updateConfig(config);
  }
}
