// What every request handler works on: the durable state, the short-lived memory (nonces, failed
// sign-ins, verification tokens), the fixed settings and the switches tests flip at run time.

import type { BlobStore } from './blob-store.js';
import type { WebSignInStore } from './api-web-sign-in.js';
import type { UpdateServing } from './downloads.js';
import type { NonceStore } from './nonces.js';
import type { ServiceState } from './state.js';

/** The public configuration document of GET /config. */
export interface ServerConfig {
  argon2Memory: number;
  argon2Iterations: number;
  argon2Parallelism: number;
  argon2RekeyMemory: number | null;
  argon2RekeyIterations: number | null;
  argon2RekeyParallelism: number | null;
  attachmentChunkSize: number;
  welcomeTreeVersion: string;
}

export interface ServiceSettings {
  readonly version: string;
  readonly serverConfig: ServerConfig;
  readonly accessTokenLifetimeSeconds: number;
  readonly refreshTokenLifetimeSeconds: number;
  readonly accountNonceLifetimeMs: number;
  readonly registrationNonceLifetimeMs: number;
  readonly maxFailedSignInsPerWindow: number;
  readonly failedSignInWindowMs: number;
  /** The desktop's sign-in callback scheme: its bundle identifier followed by ".auth". */
  readonly callbackScheme: string;
}

/** Limits a test can switch; null means unlimited. */
export interface Limits {
  maxNodesPerUser: number | null;
  maxTreeDepth: number | null;
  /** Bytes of one node's encrypted content. */
  maxContentBytes: number | null;
  /** Bytes of one request body. */
  maxBodyBytes: number;
  /** Bytes of one sealed attachment. */
  maxAttachmentBytes: number;
  /** Bytes of sealed attachments on the nodes one account owns. */
  maxAttachmentStorageBytes: number | null;
}

export interface Switches {
  maintenance: boolean;
  requireEmailVerification: boolean;
  limits: Limits;
  /** How many of the next attachment uploads are answered 429. */
  rateLimitedUploads: number;
  /** Attachment downloads ignore Range and always answer the whole sealed object (200). */
  refuseRanges: boolean;
}

/** One attachment download as it was asked for and answered, for tests that check how a client reads. */
export interface AttachmentDownload {
  readonly attachmentId: string;
  /** The Range header as sent, or null. */
  readonly range: string | null;
  readonly status: number;
}

/** An issue report as it arrived, kept in memory for tests to read. */
export interface IssueReport {
  readonly reportId: string;
  readonly userId: string;
  readonly username: string;
  readonly summary: string;
  readonly type: string;
  readonly description: string;
  readonly source: string;
  readonly createdAt: string;
}

export interface FailedSignIns {
  isBlocked(userId: string): boolean;
  recordFailure(userId: string): void;
  clear(userId: string): void;
}

/** A link viewer's proof of the link's secret, by SHA-256 of the proof; kept in memory only. */
export interface LinkProof {
  readonly publicShareId: string;
  readonly expiresAt: number;
}

export interface ServiceCore {
  readonly state: ServiceState;
  readonly nonces: NonceStore;
  readonly failedSignIns: FailedSignIns;
  /** Raw e-mail verification tokens by user id, kept in memory so tests can read them. */
  readonly verificationTokens: Map<string, string>;
  readonly linkProofs: Map<string, LinkProof>;
  readonly webSignIn: WebSignInStore;
  readonly updates: UpdateServing;
  readonly settings: ServiceSettings;
  readonly switches: Switches;
  readonly clock: () => number;
  /** Sealed attachment bytes, one file per attachment id. */
  readonly blobs: BlobStore;
  readonly issueReports: IssueReport[];
  /** The latest attachment downloads, oldest first (at most `maxLoggedDownloads`). */
  readonly downloads: AttachmentDownload[];
}

export const maxLoggedDownloads = 10_000;

export const defaultServerConfig: ServerConfig = {
  argon2Memory: 16384,
  argon2Iterations: 2,
  argon2Parallelism: 1,
  argon2RekeyMemory: null,
  argon2RekeyIterations: null,
  argon2RekeyParallelism: null,
  attachmentChunkSize: 2_097_152,
  welcomeTreeVersion: 'v2',
};

export const defaultLimits: Limits = {
  maxNodesPerUser: null,
  maxTreeDepth: null,
  maxContentBytes: null,
  maxBodyBytes: 32 * 1024 * 1024,
  maxAttachmentBytes: 256 * 1024 * 1024,
  maxAttachmentStorageBytes: null,
};

export function createFailedSignIns(clock: () => number, maxFailures: number, windowMs: number): FailedSignIns {
  const failures = new Map<string, number[]>();
  const recent = (userId: string) => {
    const since = clock() - windowMs;
    const times = (failures.get(userId) ?? []).filter((t) => t > since);
    if (times.length === 0) failures.delete(userId);
    else failures.set(userId, times);
    return times;
  };
  return {
    isBlocked: (userId) => recent(userId).length >= maxFailures,
    recordFailure: (userId) => {
      failures.set(userId, [...recent(userId), clock()]);
    },
    clear: (userId) => {
      failures.delete(userId);
    },
  };
}

export function isoTime(epochMs: number): string {
  return new Date(epochMs).toISOString();
}
