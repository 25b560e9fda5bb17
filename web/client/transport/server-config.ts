// The service's public configuration (GET /config): its key-derivation parameters replace the built-in ones.
// Loading is started once with the client; a load the service refused keeps the built-in defaults. A load that
// never reached the service (an offline start) is started again by the next caller that waits for it: the keys of
// a sign-in or registration must be derived with the service's parameters, and with the defaults in their place a
// right password would be refused as a wrong one.

import type { ServerConfig } from '../config';
import { QuillmarkAPIError, QuillmarkNetworkError } from './errors';
import type { ApiTransport } from './transport';

const CONFIG_NOT_FOUND = 'CONFIG_NOT_FOUND: Server configuration does not exist';
const MISSING_DATA = 'Invalid response from /config endpoint: missing data field';
const NOT_FOUND_SIGNS = [
  '<!doctype html>',
  'Invalid JSON response',
  'CONFIG_NOT_FOUND',
  '404',
  'not found',
  'The requested resource was not found',
];

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function configFrom(answer: Record<string, unknown>): ServerConfig {
  if (answer['success'] === false) {
    const reason = text(answer['error']) ?? text(answer['message']) ?? 'Failed to retrieve configuration';
    throw new Error(`Server returned error: ${reason}`);
  }
  if (isObject(answer['data'])) return answer['data'] as ServerConfig;
  if ('argon2Memory' in answer) return answer as ServerConfig;
  if (text(answer['error'])?.includes('Invalid JSON response') === true) throw new Error(CONFIG_NOT_FOUND);
  throw new Error(MISSING_DATA);
}

function mappedFailure(error: unknown): Error {
  const message = error instanceof Error ? error.message : '';
  const lowered = message.toLowerCase();
  if (NOT_FOUND_SIGNS.some((sign) => lowered.includes(sign.toLowerCase()))) return new Error(CONFIG_NOT_FOUND);
  if (error instanceof Error && message.startsWith('Invalid response from /config endpoint')) return error;
  return new Error(`Failed to fetch server config: ${message !== '' ? message : 'Unknown error'}`);
}

/** No answer from the service itself: no connection, or the service failing or away for maintenance. */
function unanswered(error: unknown): boolean {
  return error instanceof QuillmarkNetworkError || (error instanceof QuillmarkAPIError && error.statusCode >= 500);
}

// The failures of loads that never reached the service, as fetchServerConfig threw them.
const unansweredLoads = new WeakSet<Error>();

/** Reads GET /config and returns the configuration document, or throws one of the mapped texts. */
export async function fetchServerConfig(transport: ApiTransport): Promise<ServerConfig> {
  try {
    return configFrom(await transport.get<Record<string, unknown>>('/config'));
  } catch (error: unknown) {
    const failure = mappedFailure(error);
    if (unanswered(error)) unansweredLoads.add(failure);
    throw failure;
  }
}

export class ServerConfigLoader {
  private readonly transport: ApiTransport;
  private readonly onLoaded: (config: ServerConfig) => void;
  private readonly onFailed: (error: Error) => void;
  private loading: Promise<void> | null = null;
  private initialized = false;
  private publicConfig: ServerConfig | null = null;

  constructor(
    transport: ApiTransport,
    onLoaded: (config: ServerConfig) => void,
    onFailed: (error: Error) => void = () => undefined,
  ) {
    this.transport = transport;
    this.onLoaded = onLoaded;
    this.onFailed = onFailed;
  }

  /** Starts the load unless one ran or runs; settles when it has ended, never with a failure. */
  initialize(): Promise<void> {
    this.loading ??= fetchServerConfig(this.transport).then(
      (config) => {
        this.publicConfig = config;
        this.initialized = true;
        this.onLoaded(config);
      },
      (error: unknown) => {
        const failure = error instanceof Error ? error : new Error(String(error));
        if (unansweredLoads.has(failure)) this.loading = null;
        else this.initialized = true;
        this.onFailed(failure);
      },
    );
    return this.loading;
  }

  ensure(): Promise<void> {
    return this.initialized ? Promise.resolve() : this.initialize();
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  /** The last document the service published, for callers that read fields beyond the key parameters. */
  getPublicConfig(): ServerConfig | null {
    return this.publicConfig;
  }
}
