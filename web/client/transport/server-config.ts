// The service's public configuration (GET /config): its key-derivation parameters replace the built-in ones.
// Loading is started once with the client; a load the service refused keeps the built-in defaults. A load that
// never reached the service (an offline start) is started again by the next caller that waits for it: the keys of
// a sign-in or registration must be derived with the service's parameters, and with the defaults in their place a
// right password would be refused as a wrong one.

import type { ServerConfig } from '../config';
import { isJsonObject, number, object, objectAt, optionalNullable, optionalText, type JsonObject } from './decode';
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

const CONFIG_DOCUMENT = 'configuration document';
const maybeNumber = optionalNullable(number);
const parameterFields = object({
  argon2Memory: maybeNumber,
  argon2Iterations: maybeNumber,
  argon2Parallelism: maybeNumber,
  argon2RekeyMemory: maybeNumber,
  argon2RekeyIterations: maybeNumber,
  argon2RekeyParallelism: maybeNumber,
  attachmentChunkSize: maybeNumber,
});

/** The document's parameters checked, every other field passed on as the service sent it. */
function configDocument(document: JsonObject): ServerConfig {
  const {
    argon2Memory,
    argon2Iterations,
    argon2Parallelism,
    argon2RekeyMemory,
    argon2RekeyIterations,
    argon2RekeyParallelism,
    attachmentChunkSize,
    ...rest
  } = document;
  const parameters = parameterFields(
    {
      argon2Memory,
      argon2Iterations,
      argon2Parallelism,
      argon2RekeyMemory,
      argon2RekeyIterations,
      argon2RekeyParallelism,
      attachmentChunkSize,
    },
    CONFIG_DOCUMENT,
  );
  return { ...rest, ...parameters };
}

function configFrom(answer: unknown): ServerConfig {
  const record = objectAt(answer, 'configuration answer');
  if (record['success'] === false) {
    const reason =
      optionalText(record, 'error') ?? optionalText(record, 'message') ?? 'Failed to retrieve configuration';
    throw new Error(`Server returned error: ${reason}`);
  }
  const data = record['data'];
  if (isJsonObject(data)) return configDocument(data);
  if ('argon2Memory' in record) return configDocument(record);
  if (optionalText(record, 'error')?.includes('Invalid JSON response') === true) throw new Error(CONFIG_NOT_FOUND);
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
    return await transport.get('/config', configFrom);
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
