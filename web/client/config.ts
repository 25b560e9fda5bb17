// The service client's settings: defaults, the bounds checked once at construction, and the key-derivation
// parameters the service publishes, which replace the built-in ones once they have been read.

export interface Argon2Params {
  readonly memory: number;
  readonly iterations: number;
  readonly parallelism: number;
}

export interface LoggingConfig {
  readonly enabled: boolean;
  readonly redactSensitive: boolean;
  readonly maxLogEntries: number;
}

export interface CryptoConfig {
  readonly argon2: Argon2Params;
  readonly argon2Rekey?: Argon2Params;
  readonly attachmentChunkSize?: number;
}

export interface QuillmarkClientConfig {
  readonly apiBaseUrl: string;
  readonly publicOrigin?: string;
  /** Milliseconds until the response head; 0 means no time-out. */
  readonly timeout: number;
  readonly logging: LoggingConfig;
  readonly crypto: CryptoConfig;
  readonly dev: { readonly logToConsole: boolean };
}

/** What callers pass: every field optional, each missing one takes its default separately. */
export interface QuillmarkClientConfigInput {
  readonly apiBaseUrl?: string;
  readonly publicOrigin?: string;
  readonly timeout?: number;
  readonly logging?: Partial<LoggingConfig>;
  readonly crypto?: {
    readonly argon2?: Partial<Argon2Params>;
    readonly argon2Rekey?: Argon2Params;
    readonly attachmentChunkSize?: number;
  };
  readonly dev?: { readonly logToConsole?: boolean };
}

export const DEFAULT_ARGON2: Argon2Params = { memory: 16384, iterations: 2, parallelism: 1 };
export const DEFAULT_ATTACHMENT_CHUNK_SIZE = 2097152;
export const MAX_TIMEOUT_MS = 600000;

export const DEFAULT_CONFIG: QuillmarkClientConfig = {
  apiBaseUrl: '/api',
  timeout: 30000,
  logging: { enabled: true, redactSensitive: true, maxLogEntries: 1000 },
  crypto: { argon2: DEFAULT_ARGON2 },
  dev: { logToConsole: false },
};

export function resolveClientConfig(input: QuillmarkClientConfigInput = {}): QuillmarkClientConfig {
  const crypto: CryptoConfig = {
    argon2: { ...DEFAULT_ARGON2, ...input.crypto?.argon2 },
    ...(input.crypto?.argon2Rekey !== undefined ? { argon2Rekey: { ...input.crypto.argon2Rekey } } : {}),
    ...(input.crypto?.attachmentChunkSize !== undefined
      ? { attachmentChunkSize: input.crypto.attachmentChunkSize }
      : {}),
  };
  return {
    apiBaseUrl: input.apiBaseUrl ?? DEFAULT_CONFIG.apiBaseUrl,
    ...(input.publicOrigin !== undefined ? { publicOrigin: input.publicOrigin } : {}),
    timeout: input.timeout ?? DEFAULT_CONFIG.timeout,
    logging: { ...DEFAULT_CONFIG.logging, ...input.logging },
    crypto,
    dev: { ...DEFAULT_CONFIG.dev, ...input.dev },
  };
}

/**
 * The key-derivation parameters the client derives with, whoever set them: at least its own minimums (a service
 * cannot make the password keys cheap to guess) and at most what a desktop can run in reasonable time and memory.
 */
export const ARGON2_BOUNDS: { readonly [K in keyof Argon2Params]: readonly [number, number] } = {
  memory: [1024, 1_048_576], // KiB: 1 MiB to 1 GiB
  iterations: [1, 64],
  parallelism: [1, 16],
};

/** Why the client refuses to derive keys with these parameters, or null when they are within its bounds. */
export function argon2ParamsProblem(params: Argon2Params): string | null {
  for (const name of ['memory', 'iterations', 'parallelism'] as const) {
    const [low, high] = ARGON2_BOUNDS[name];
    const value = params[name];
    if (!Number.isInteger(value) || value < low || value > high) {
      return `Argon2 ${name} ${String(value)} is outside ${low} to ${high}`;
    }
  }
  return null;
}

/** Throws a plain error naming the first broken bound. */
export function validateClientConfig(config: QuillmarkClientConfig): void {
  const failures: Array<[boolean, string]> = [
    [!(config.timeout >= 0 && config.timeout <= MAX_TIMEOUT_MS), 'timeout must be between 0 and 600000ms'],
    [!(config.logging.maxLogEntries >= 0), 'maxLogEntries must be non-negative'],
    [!(config.crypto.argon2.memory >= 1024), 'Argon2 memory must be at least 1024 KB'],
    [!(config.crypto.argon2.iterations >= 1), 'Argon2 iterations must be at least 1'],
    [!(config.crypto.argon2.parallelism >= 1), 'Argon2 parallelism must be at least 1'],
  ];
  for (const [failed, reason] of failures) {
    if (failed) throw new Error(`Config validation failed: ${reason}`);
  }
}

/** The public configuration document of GET /config, after key conversion. */
export interface ServerConfig {
  readonly argon2Memory?: number | null;
  readonly argon2Iterations?: number | null;
  readonly argon2Parallelism?: number | null;
  readonly argon2RekeyMemory?: number | null;
  readonly argon2RekeyIterations?: number | null;
  readonly argon2RekeyParallelism?: number | null;
  readonly attachmentChunkSize?: number | null;
  readonly [other: string]: unknown;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' ? value : fallback;
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/** The crypto section the server's document gives; logging and the rest stay as they were. */
export function applyServerConfig(config: QuillmarkClientConfig, server: ServerConfig): QuillmarkClientConfig {
  const current = config.crypto.argon2;
  const argon2: Argon2Params = {
    memory: numberOr(server.argon2Memory, current.memory),
    iterations: numberOr(server.argon2Iterations, current.iterations),
    parallelism: numberOr(server.argon2Parallelism, current.parallelism),
  };
  const rekeyComplete =
    isPresent(server.argon2RekeyMemory) &&
    isPresent(server.argon2RekeyIterations) &&
    isPresent(server.argon2RekeyParallelism);
  const crypto: CryptoConfig = {
    argon2,
    ...(rekeyComplete
      ? {
          argon2Rekey: {
            memory: Number(server.argon2RekeyMemory),
            iterations: Number(server.argon2RekeyIterations),
            parallelism: Number(server.argon2RekeyParallelism),
          },
        }
      : {}),
    attachmentChunkSize: numberOr(server.attachmentChunkSize, DEFAULT_ATTACHMENT_CHUNK_SIZE),
  };
  return { ...config, crypto };
}
