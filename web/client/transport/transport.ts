// The one road from the client's API groups to the note service: URL building, key-case conversion, the client
// identity header, error mapping with fixed default texts, one shared session refresh, maintenance detection
// and the request log.

import type { QuillmarkClientConfig } from '../config';
import type { ClientPlatform, HttpInit, HttpResponse, UploadFile } from '../platform/platform';
import {
  QuillmarkAbortError,
  QuillmarkAPIError,
  QuillmarkAuthError,
  QuillmarkNetworkError,
  isQuillmarkError,
  throwIfAborted,
} from './errors';
import { yieldToEventLoop } from '../../slices';
import { ignoredAnswer, isJsonObject, type AnswerDecoder } from './decode';
import { JsonPiecesReader } from './json-pieces';
import { toCamelCaseKeys, toSnakeCaseKeys } from './key-case';
import type { ClientLogger, LogError } from './logger';
import { MAINTENANCE_CODE, MAINTENANCE_MESSAGE, MaintenanceMonitor } from './maintenance';

export type QueryValue = string | number | boolean | null | undefined;
export type Query = Readonly<Record<string, QueryValue>>;
export type ProgressCallback = (loaded: number, total: number) => void;
/**
 * Takes one piece of a body as it arrives. The piece and the buffer under it are the taker's to keep or to free: each
 * comes from a read of its own.
 */
export type PieceTaker = (piece: Uint8Array) => void | Promise<void>;

export interface RequestOptions {
  /** A 401 is the expected answer (a session check), logged as information. */
  readonly expectUnauth?: boolean;
  readonly onProgress?: ProgressCallback;
  readonly timeoutMs?: number;
  readonly bypassMaintenance?: boolean;
}

export interface BlobOptions {
  readonly signal?: AbortSignal;
  readonly timeoutMs?: number;
}

export interface UploadOptions {
  readonly onProgress?: ProgressCallback;
  readonly timeoutMs?: number;
}

export type TerminalSessionFailure = 'REFRESH_REJECTED' | 'SESSION_REVOKED';
export type EndpointHeaders = (path: string) => Readonly<Record<string, string>> | undefined;

export const CLIENT_IDENTITY_HEADER = 'X-Quillmark-Client';
export const REFRESH_PATH = '/users/session/refresh';
export const NETWORK_FAILURE_MESSAGE = 'Network request failed';

const EXPIRED_ACCESS_CODES = new Set(['ACCESS_TOKEN_EXPIRED', 'ACCESS_TOKEN_MISSING']);
const BODY_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
const RETRY_MESSAGE = 'Access token expired or missing; session refreshed, retrying request once';
const EXPECTED_UNAUTH_MESSAGE = 'Unauthorized (expected for session check)';

const STATUS_MESSAGES: Readonly<Record<number, string>> = {
  400: 'Invalid request. Please check your input and try again.',
  401: 'Invalid credentials. Please check your email/username and password.',
  403: "You don't have permission to perform this action.",
  404: 'The requested resource was not found.',
  409: 'This resource already exists or conflicts with existing data.',
  422: 'The provided information is invalid. Please check and try again.',
  429: 'Too many requests. Please wait a moment and try again.',
  500: 'A server error occurred. Please try again later.',
  502: 'The service is temporarily unavailable. Please try again later.',
  503: 'The service is temporarily unavailable. Please try again later.',
  504: 'The service is temporarily unavailable. Please try again later.',
};

export function defaultMessageForStatus(status: number): string {
  return STATUS_MESSAGES[status] ?? `Request failed with status ${status}`;
}

export function looksLikeHtml(text: string): boolean {
  const lowered = text.trim().toLowerCase();
  return lowered.startsWith('<') || lowered.includes('<!doctype') || lowered.includes('<html');
}

/** Answer text as the client sees it: {} for nothing or an HTML page, a marker object for other non-JSON text. */
export function parseResponseText(text: string): unknown {
  if (text === '') return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed;
  } catch {
    return looksLikeHtml(text) ? {} : { error: 'Invalid JSON response', message: text };
  }
}

/** Sign-in, sign-out and the session's own paths: never a bearer token, never a refresh. */
export function isSessionLifecyclePath(path: string): boolean {
  return path === '/users/login' || path === '/users/logout' || path.startsWith('/users/session/');
}

function isAdminPath(path: string): boolean {
  return path === '/admin' || path.startsWith('/admin/');
}

function normalizePath(path: string): string {
  return path.startsWith('/') ? path : `/${path}`;
}

function field(body: unknown, name: string): unknown {
  return isJsonObject(body) ? body[name] : undefined;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The message a refusal shows: the body's own text unless it is missing or an HTML page. */
function refusalMessage(status: number, body: unknown): string {
  const message = nonEmptyText(field(body, 'message')) ?? nonEmptyText(field(body, 'error'));
  return message === undefined || looksLikeHtml(message) ? defaultMessageForStatus(status) : message;
}

function refusalCode(body: unknown): string | undefined {
  const code = field(body, 'code');
  return typeof code === 'string' ? code : undefined;
}

function maintenanceError(): QuillmarkAPIError {
  return new QuillmarkAPIError(MAINTENANCE_MESSAGE, MAINTENANCE_CODE, 503);
}

function sizeFromHeaders(response: HttpResponse): number {
  for (const name of ['x-response-size', 'content-length']) {
    const value = response.headers.get(name);
    if (value !== null && /^\d+$/.test(value.trim())) {
      const size = Number(value.trim());
      if (size > 0) return size;
    }
  }
  return 0;
}

/** An answer parsed whole from this size on is parsed and converted in two tasks. */
const LARGE_ANSWER_CHARS = 1024 * 1024;

/** An answer's text from this length on is parsed in pieces as it arrives. */
const PIECEWISE_FROM_CHARS = 256 * 1024;

/** The most a body's announced size makes the reader set aside before any byte arrived (a larger body grows into more). */
const MOST_PRESIZED_BYTES = 256 * 1024 * 1024;
const FIRST_UNSIZED_BYTES = 64 * 1024;

/**
 * Reads the body chunk by chunk into one buffer, reporting the running byte count against the announced size. The
 * buffer is sized from the announcement, so a body that keeps its word is copied once, as it arrives; a body
 * longer than announced (or without an announcement) grows it by doubling.
 */
async function readChunks(
  response: HttpResponse,
  onProgress: ProgressCallback | undefined,
): Promise<Uint8Array<ArrayBuffer> | null> {
  const reader = response.body?.getReader();
  if (reader === undefined) return null;
  const total = sizeFromHeaders(response);
  onProgress?.(0, total);
  let buffer = new Uint8Array(total > 0 ? Math.min(total, MOST_PRESIZED_BYTES) : FIRST_UNSIZED_BYTES);
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value.length === 0) continue;
    if (loaded + value.length > buffer.length) {
      const grown = new Uint8Array(Math.max(buffer.length * 2, loaded + value.length));
      grown.set(buffer.subarray(0, loaded));
      buffer = grown;
    }
    buffer.set(value, loaded);
    loaded += value.length;
    onProgress?.(loaded, total);
  }
  return loaded === buffer.length ? buffer : buffer.subarray(0, loaded);
}

/**
 * Hands the body to `take` piece by piece as it arrives, reporting the running byte count against the announced
 * size; gives the body's length. When `take` fails, the rest of the body is cancelled and its error passed on.
 */
async function readPieces(
  response: HttpResponse,
  take: PieceTaker,
  onProgress: ProgressCallback | undefined,
): Promise<number> {
  const total = sizeFromHeaders(response);
  onProgress?.(0, total);
  const reader = response.body?.getReader();
  if (reader === undefined) {
    const whole = new Uint8Array(await response.arrayBuffer());
    onProgress?.(whole.length, total > 0 ? total : whole.length);
    if (whole.length > 0) await take(whole);
    return whole.length;
  }
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return loaded;
    if (value.length === 0) continue;
    loaded += value.length;
    onProgress?.(loaded, total);
    try {
      await take(value);
    } catch (error: unknown) {
      reader.cancel().catch(() => undefined);
      throw error;
    }
  }
}

/** The answer as the client reads it: its keys in camel case. */
interface ReadAnswer {
  readonly value: unknown;
  /** The answer's text, when it was parsed whole. */
  readonly text: string | null;
}

/**
 * The body as the client reads it, each chunk decoded as it arrives (a character split between chunks comes out
 * whole): a large answer is not decoded in one piece at the end, which holds the page for as long as ten megabytes
 * take. Once the text passes PIECEWISE_FROM_CHARS it is parsed in pieces as it arrives as well; an answer that cannot
 * be read that way is parsed whole, as a smaller one is.
 */
async function readAnswer(response: HttpResponse, onProgress: ProgressCallback | undefined): Promise<ReadAnswer> {
  const reader = response.body?.getReader();
  if (reader === undefined) {
    const text = await response.text();
    if (onProgress !== undefined) {
      const size = new TextEncoder().encode(text).length;
      const total = sizeFromHeaders(response);
      onProgress(size, total > 0 ? total : size);
    }
    return { value: parseResponseText(text), text };
  }
  const total = sizeFromHeaders(response);
  onProgress?.(0, total);
  const decoder = new TextDecoder();
  const text = new ArrivingText();
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value.length === 0) continue;
    await text.add(decoder.decode(value, { stream: true }));
    loaded += value.length;
    onProgress?.(loaded, total);
  }
  await text.add(decoder.decode());
  return text.read();
}

/** An answer's text as it arrives; past PIECEWISE_FROM_CHARS it is parsed in pieces as well. */
class ArrivingText {
  private readonly parts: string[] = [];
  private chars = 0;
  private pieces: JsonPiecesReader | null = null;

  /** Each part is to be added once the one before it is taken. */
  async add(part: string): Promise<void> {
    this.parts.push(part);
    this.chars += part.length;
    if (this.pieces !== null) {
      await this.pieces.push(part);
    } else if (this.chars >= PIECEWISE_FROM_CHARS) {
      this.pieces = new JsonPiecesReader({ convert: toCamelCaseKeys });
      await this.pieces.push(this.parts.join(''));
    }
  }

  read(): ReadAnswer {
    const read = this.pieces?.finish();
    if (read?.ok === true) return { value: read.value, text: null };
    const text = this.parts.join('');
    return { value: parseResponseText(text), text };
  }
}

function logErrorOf(error: unknown): LogError {
  if (error instanceof QuillmarkAPIError) return { name: 'APIError', message: error.message, code: error.code };
  if (isQuillmarkError(error)) return { name: error.name, message: error.message, code: error.code };
  if (error instanceof Error) return { name: error.name, message: error.message };
  return { name: 'Error', message: String(error) };
}

async function settleIdentity(platform: ClientPlatform): Promise<string | null> {
  try {
    const identity = await platform.clientIdentity?.();
    return typeof identity === 'string' && identity !== '' ? identity : null;
  } catch {
    return null;
  }
}

type Exchange<T> = { readonly kind: 'done'; readonly value: T } | { readonly kind: 'retry' };

interface Refusal {
  readonly status: number;
  readonly body: unknown;
  readonly error: QuillmarkAPIError;
}

export class ApiTransport {
  readonly maintenance: MaintenanceMonitor;
  private config: QuillmarkClientConfig;
  private readonly platform: ClientPlatform;
  private readonly logger: ClientLogger;
  private readonly getSessionId: () => string | null | undefined;
  private readonly getUserId: () => string | null | undefined;
  private readonly identity: Promise<string | null>;
  private endpointHeaders: EndpointHeaders | null = null;
  private onSessionRefreshed: ((expiresAt: string) => void) | null = null;
  private onTerminalFailure: ((reason: TerminalSessionFailure) => void) | null = null;
  private refresh: Promise<boolean> | null = null;

  constructor(
    config: QuillmarkClientConfig,
    platform: ClientPlatform,
    logger: ClientLogger,
    getSessionId: () => string | null | undefined,
    getUserId: () => string | null | undefined,
  ) {
    this.config = config;
    this.platform = platform;
    this.logger = logger;
    this.getSessionId = getSessionId;
    this.getUserId = getUserId;
    this.identity = settleIdentity(platform);
    this.maintenance = new MaintenanceMonitor(() =>
      this.get('/version', ignoredAnswer, undefined, { bypassMaintenance: true }),
    );
  }

  /** The configuration after the server's key-derivation parameters arrived. */
  updateConfig(config: QuillmarkClientConfig): void {
    this.config = config;
  }

  getBaseUrl(): string {
    return this.config.apiBaseUrl;
  }

  getPublicOrigin(): string | undefined {
    return this.config.publicOrigin;
  }

  resolveUrl(path: string, query?: Query): string {
    const params = new URLSearchParams();
    for (const [name, value] of Object.entries(query ?? {})) {
      if (value !== null && value !== undefined) params.append(name, String(value));
    }
    const search = params.toString();
    return `${this.config.apiBaseUrl}${normalizePath(path)}${search === '' ? '' : `?${search}`}`;
  }

  setEndpointHeaders(provider: EndpointHeaders | null): void {
    this.endpointHeaders = provider;
  }

  setOnSessionRefreshed(callback: ((expiresAt: string) => void) | null): void {
    this.onSessionRefreshed = callback;
  }

  setOnTerminalSessionFailure(callback: ((reason: TerminalSessionFailure) => void) | null): void {
    this.onTerminalFailure = callback;
  }

  get<T>(path: string, decode: AnswerDecoder<T>, query?: Query, options: RequestOptions = {}): Promise<T> {
    return this.request('GET', path, decode, undefined, query, options);
  }

  post<T>(path: string, decode: AnswerDecoder<T>, body?: unknown, options: RequestOptions = {}): Promise<T> {
    return this.request('POST', path, decode, body, undefined, options);
  }

  put<T>(path: string, decode: AnswerDecoder<T>, body?: unknown): Promise<T> {
    return this.request('PUT', path, decode, body, undefined, {});
  }

  patch<T>(path: string, decode: AnswerDecoder<T>, body?: unknown): Promise<T> {
    return this.request('PATCH', path, decode, body, undefined, {});
  }

  delete<T>(path: string, decode: AnswerDecoder<T>, body?: unknown): Promise<T> {
    return this.request('DELETE', path, decode, body, undefined, {});
  }

  /** For callers that made their own request: refreshes only for an expired or missing access token. */
  async refreshAfterExternalAuthFailure(status: number, code: string | undefined): Promise<boolean> {
    if (status !== 401 || code === undefined || !EXPIRED_ACCESS_CODES.has(code)) return false;
    return this.refreshSession();
  }

  /** One refresh for everyone: callers arriving while it runs share its result. */
  refreshSession(): Promise<boolean> {
    this.refresh ??= this.runRefresh().finally(() => {
      this.refresh = null;
    });
    return this.refresh;
  }

  async getBlob(path: string, query?: Query, onProgress?: ProgressCallback, options: BlobOptions = {}): Promise<Blob> {
    const read = (response: HttpResponse) => this.readBodyBytes(response, onProgress);
    const bytes = await this.bodyRequest(normalizePath(path), query, options, false, 'blob', read, (b) => b.length);
    return new Blob([bytes]);
  }

  /**
   * The body's bytes as they arrived, for a caller that works on them (a sealed attachment): no blob in between,
   * since reading a blob back costs the web view as much again as the transfer.
   */
  async getBytes(
    path: string,
    query?: Query,
    onProgress?: ProgressCallback,
    options: BlobOptions = {},
  ): Promise<Uint8Array<ArrayBuffer>> {
    const read = (response: HttpResponse) => this.readBodyBytes(response, onProgress);
    return this.bodyRequest(normalizePath(path), query, options, false, 'bytes', read, (bytes) => bytes.length);
  }

  /**
   * The body handed to `take` piece by piece as it arrives, for a caller that works on it as it comes (a large
   * sealed attachment opened chunk by chunk) and never needs it in one buffer. Gives the body's length; a failing
   * `take` cancels the rest of the body and fails the request with its error.
   */
  async getPieces(
    path: string,
    take: PieceTaker,
    onProgress?: ProgressCallback,
    options: BlobOptions = {},
  ): Promise<number> {
    const read = (response: HttpResponse) => readPieces(response, take, onProgress);
    return this.bodyRequest(normalizePath(path), undefined, options, false, 'bytes', read, (length) => length);
  }

  async upload<T>(
    rawPath: string,
    decode: AnswerDecoder<T>,
    fields: Readonly<Record<string, string>>,
    file: UploadFile,
    options: UploadOptions = {},
  ): Promise<T> {
    const path = normalizePath(rawPath);
    this.refuseDuringMaintenance(path);
    const logId = this.startLog(`api.upload.${path}`, 'POST', path, { fields, filename: file.filename });
    let answerBody: unknown;
    try {
      const upload = this.platform.upload;
      if (upload === undefined) throw new Error('This platform cannot upload files');
      const headers = await this.headersFor(path, false);
      const answer = await upload({
        url: this.resolveUrl(path),
        headers,
        fields,
        file,
        withCredentials: this.platform.credentialsMode === 'include',
        ...(options.onProgress !== undefined ? { onProgress: options.onProgress } : {}),
        ...(options.timeoutMs !== undefined ? { timeoutMs: options.timeoutMs } : {}),
      });
      const body = parseResponseText(answer.body);
      this.maintenance.observe(answer.status, body);
      if (answer.status < 200 || answer.status > 299) {
        throw new QuillmarkAPIError(refusalMessage(answer.status, body), refusalCode(body) ?? '', answer.status, body);
      }
      answerBody = body;
    } catch (error: unknown) {
      throw this.failed(logId, error);
    }
    return this.decoded(logId, decode, toCamelCaseKeys(answerBody));
  }

  /** The answer as its decoder reads it; a refused answer is logged and reported as the decoder's error. */
  private decoded<T>(logId: string, decode: AnswerDecoder<T>, answer: unknown): T {
    let value: T;
    try {
      value = decode(answer);
    } catch (error: unknown) {
      this.logger.completeLog(logId, { status: 'error', error: logErrorOf(error) });
      throw error;
    }
    this.logger.completeLog(logId, { status: 'success', output: answer });
    return value;
  }

  private refuseDuringMaintenance(path: string): void {
    if (this.maintenance.shouldPauseRequests() && !isAdminPath(path)) throw maintenanceError();
  }

  private startLog(operation: string, method: string, endpoint: string, input: unknown): string {
    return this.logger.startLog(operation, {
      method,
      endpoint,
      input,
      sessionId: this.getSessionId() ?? null,
      userId: this.getUserId() ?? null,
    });
  }

  /** Logs the failure and gives what the caller throws: client errors as they are, the rest as network errors. */
  private failed(logId: string, error: unknown): unknown {
    const reported = isQuillmarkError(error) ? error : new QuillmarkNetworkError(NETWORK_FAILURE_MESSAGE, error);
    this.logger.completeLog(logId, { status: 'error', error: logErrorOf(reported) });
    return reported;
  }

  private async headersFor(path: string, json: boolean): Promise<Record<string, string>> {
    const identity = await this.identity;
    const headers: Record<string, string> = {};
    if (json) headers['Content-Type'] = 'application/json';
    if (identity !== null) headers[CLIENT_IDENTITY_HEADER] = identity;
    Object.assign(headers, this.endpointHeaders?.(path) ?? {});
    const tokenProvider = this.platform.getAccessToken;
    if (tokenProvider !== undefined && !isSessionLifecyclePath(path)) {
      let token: string | null;
      try {
        token = await tokenProvider();
      } catch (error: unknown) {
        const reason = error instanceof Error ? error.message : String(error);
        throw new QuillmarkAuthError(`Access-token provider failed: ${reason}`, 'getAccessToken');
      }
      if (token !== null && token !== '') headers['Authorization'] = `Bearer ${token}`;
    }
    return headers;
  }

  /** Sends with a time-out that covers the wait for the response head only; 0 means none. */
  private async send(
    url: string,
    init: Omit<HttpInit, 'signal' | 'timeoutMs'>,
    timeoutMs: number | undefined,
    callerSignal?: AbortSignal,
  ): Promise<HttpResponse> {
    const controller = new AbortController();
    const limit = timeoutMs ?? this.config.timeout;
    const timer = limit > 0 ? setTimeout(() => controller.abort(), limit) : undefined;
    const abortFromCaller = () => controller.abort();
    callerSignal?.addEventListener('abort', abortFromCaller, { once: true });
    try {
      return await this.platform.http(url, { ...init, signal: controller.signal, timeoutMs: limit });
    } finally {
      clearTimeout(timer);
    }
  }

  /** Reads a refused answer and turns it into the client's error; the maintenance monitor sees it first. */
  private async refusal(response: HttpResponse): Promise<Refusal> {
    const body = parseResponseText(await response.text());
    this.maintenance.observe(response.status, body);
    const error = new QuillmarkAPIError(
      refusalMessage(response.status, body),
      refusalCode(body) ?? '',
      response.status,
      body,
    );
    return { status: response.status, body, error };
  }

  private refreshAllowed(retried: boolean, refused: Refusal, path: string): boolean {
    return (
      !retried &&
      refused.status === 401 &&
      EXPIRED_ACCESS_CODES.has(refused.error.code) &&
      !isSessionLifecyclePath(path)
    );
  }

  /** After an expired-token refusal: retry when the shared refresh worked, else the error to throw. */
  private async afterExpiredToken(logId: string, refused: Refusal): Promise<Exchange<never>> {
    if (await this.refreshSession()) {
      this.logger.completeLog(logId, { status: 'info', message: RETRY_MESSAGE });
      return { kind: 'retry' };
    }
    throw this.maintenance.getSnapshot() ? maintenanceError() : refused.error;
  }

  private reportTerminal(reason: TerminalSessionFailure): void {
    try {
      this.onTerminalFailure?.(reason);
    } catch (error: unknown) {
      console.error('[Quillmark] session failure handler failed:', error);
    }
  }

  private async request<T>(
    method: string,
    rawPath: string,
    decode: AnswerDecoder<T>,
    body: unknown,
    query: Query | undefined,
    options: RequestOptions,
    retried = false,
  ): Promise<T> {
    const path = normalizePath(rawPath);
    if (options.bypassMaintenance !== true) this.refuseDuringMaintenance(path);
    const logId = this.startLog(`api.${method.toLowerCase()}.${path}`, method, path, body);
    const exchange = await this.exchangeJson(logId, method, path, body, query, options, retried);
    if (exchange.kind === 'retry') return this.request(method, rawPath, decode, body, query, options, true);
    return this.decoded(logId, decode, exchange.value);
  }

  /** The answer with its keys in camel case, or a retry after a refreshed session; the log entry stays open. */
  private async exchangeJson(
    logId: string,
    method: string,
    path: string,
    body: unknown,
    query: Query | undefined,
    options: RequestOptions,
    retried: boolean,
  ): Promise<Exchange<unknown>> {
    try {
      const headers = await this.headersFor(path, true);
      const sendsBody = body !== undefined && BODY_METHODS.has(method);
      const response = await this.send(
        this.resolveUrl(path, query),
        {
          method,
          headers,
          credentials: this.platform.credentialsMode,
          ...(sendsBody ? { body: JSON.stringify(toSnakeCaseKeys(body)) } : {}),
        },
        options.timeoutMs,
      );
      if (!response.ok) {
        const refused = await this.refusal(response);
        if (this.refreshAllowed(retried, refused, path)) return await this.afterExpiredToken(logId, refused);
        if (refused.status === 401 && refused.error.code === 'SESSION_REVOKED') this.reportTerminal('SESSION_REVOKED');
        if (options.expectUnauth === true && refused.status === 401) {
          this.logger.completeLog(logId, { status: 'info', message: EXPECTED_UNAUTH_MESSAGE });
          throw refused.error;
        }
        throw this.failed(logId, refused.error);
      }
      const read = await readAnswer(response, options.onProgress);
      this.maintenance.observe(response.status, read.value);
      // An answer read in pieces has its keys converted already.
      if (read.text === null) return { kind: 'done', value: read.value };
      // Parsing a large answer whole takes a while: its keys are converted in a task of their own.
      if (read.text.length >= LARGE_ANSWER_CHARS) await yieldToEventLoop();
      return { kind: 'done', value: toCamelCaseKeys(read.value) };
    } catch (error: unknown) {
      // completeLog ignores entries already completed above.
      throw this.failed(logId, error);
    }
  }

  /** A GET whose body `read` takes in; `lengthOf` gives the body's length for the log. */
  private async bodyRequest<T>(
    path: string,
    query: Query | undefined,
    options: BlobOptions,
    retried: boolean,
    logAs: 'blob' | 'bytes',
    read: (response: HttpResponse) => Promise<T>,
    lengthOf: (body: T) => number,
  ): Promise<T> {
    this.refuseDuringMaintenance(path);
    throwIfAborted(options.signal);
    const logId = this.startLog(`api.get.${logAs}.${path}`, 'GET', path, undefined);
    try {
      const headers = await this.headersFor(path, false);
      const response = await this.send(
        this.resolveUrl(path, query),
        { method: 'GET', headers, credentials: this.platform.credentialsMode, responseType: 'arraybuffer' },
        options.timeoutMs,
        options.signal,
      );
      if (!response.ok) {
        const refused = await this.refusal(response);
        if (this.refreshAllowed(retried, refused, path)) {
          await this.afterExpiredToken(logId, refused);
          return await this.bodyRequest(path, query, options, true, logAs, read, lengthOf);
        }
        if (refused.status === 401 && refused.error.code === 'SESSION_REVOKED') this.reportTerminal('SESSION_REVOKED');
        throw refused.error;
      }
      const body = await read(response);
      throwIfAborted(options.signal);
      const length = lengthOf(body);
      this.logger.completeLog(logId, {
        status: 'success',
        output: logAs === 'blob' ? { blobSize: length } : { byteLength: length },
      });
      return body;
    } catch (error: unknown) {
      if (options.signal?.aborted === true) {
        this.logger.completeLog(logId, {
          status: 'error',
          error: { name: 'QuillmarkAbortError', message: 'cancelled', code: 'ABORTED' },
        });
        throw new QuillmarkAbortError();
      }
      throw this.failed(logId, error);
    }
  }

  private async readBodyBytes(
    response: HttpResponse,
    onProgress: ProgressCallback | undefined,
  ): Promise<Uint8Array<ArrayBuffer>> {
    const bytes = await readChunks(response, onProgress);
    if (bytes !== null) return bytes;
    const total = sizeFromHeaders(response);
    onProgress?.(0, total);
    const whole = new Uint8Array(await response.arrayBuffer());
    onProgress?.(whole.length, total > 0 ? total : whole.length);
    return whole;
  }

  private async runRefresh(): Promise<boolean> {
    try {
      const identity = await this.identity;
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      if (identity !== null) headers[CLIENT_IDENTITY_HEADER] = identity;
      const response = await this.platform.http(this.resolveUrl(REFRESH_PATH), {
        method: 'POST',
        headers,
        credentials: this.platform.credentialsMode,
      });
      const body = parseResponseText(await response.text());
      if (!response.ok) {
        this.maintenance.observe(response.status, body);
        if (response.status === 401) this.reportTerminal('REFRESH_REJECTED');
        return false;
      }
      const expiresAt = field(body, 'session_expires_at');
      if (typeof expiresAt === 'string') this.onSessionRefreshed?.(expiresAt);
      return true;
    } catch {
      return false;
    }
  }
}
