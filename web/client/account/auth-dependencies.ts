// What the account modules (sign-in, the session and its resume record, the synced tree state) are given to work
// with. Kept apart so that those modules depend on it rather than on each other.

import type { ClientCrypto } from '../crypto/client-crypto';
import type { ClientPlatform } from '../platform/platform';
import type { ServerConfigLoader } from '../transport/server-config';
import type { ApiTransport } from '../transport/transport';
import type { SessionStore } from './session-store';

export interface SessionCheck {
  readonly valid: boolean;
  readonly userId?: string;
  readonly username?: string;
  readonly issuedAt?: string;
  readonly expiresAt?: string;
}

export interface AuthApiDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  readonly session: SessionStore;
  readonly serverConfig: ServerConfigLoader;
  readonly platform: Pick<ClientPlatform, 'randomUUID' | 'sessionResume'>;
  readonly logToConsole: () => boolean;
  readonly now?: () => Date;
}
