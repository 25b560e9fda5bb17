// One family of errors for everything the service client reports, so that callers can tell a refused request,
// a broken connection, a cancellation, a failed cryptographic step and a refused sign-in apart by class.

export class QuillmarkError extends Error {
  readonly code: string;
  readonly details: unknown;

  constructor(message: string, code: string, details?: unknown) {
    super(message);
    this.name = 'QuillmarkError';
    this.code = code;
    this.details = details;
  }
}

export class QuillmarkAPIError extends QuillmarkError {
  readonly statusCode: number;
  readonly responseBody: unknown;

  constructor(message: string, code: string, statusCode: number, responseBody?: unknown) {
    super(message, code, responseBody);
    this.name = 'QuillmarkAPIError';
    this.statusCode = statusCode;
    this.responseBody = responseBody;
  }
}

function describeOriginal(error: unknown): { originalMessage: string; originalStack: string | undefined } {
  if (error instanceof Error) return { originalMessage: error.message, originalStack: error.stack };
  return { originalMessage: String(error), originalStack: undefined };
}

export class QuillmarkNetworkError extends QuillmarkError {
  readonly originalError: unknown;

  constructor(message: string, originalError?: unknown) {
    super(message, 'NETWORK_ERROR', describeOriginal(originalError));
    this.name = 'QuillmarkNetworkError';
    this.originalError = originalError;
  }
}

export class QuillmarkAbortError extends QuillmarkError {
  constructor(message = 'Operation cancelled') {
    super(message, 'ABORTED');
    this.name = 'QuillmarkAbortError';
  }
}

export class QuillmarkCryptoError extends QuillmarkError {
  readonly operation: string;

  constructor(message: string, operation: string, details?: unknown) {
    super(message, 'CRYPTO_ERROR', details);
    this.name = 'QuillmarkCryptoError';
    this.operation = operation;
  }
}

export interface AuthErrorOptions {
  readonly code?: string;
  readonly statusCode?: number;
  readonly details?: unknown;
}

export class QuillmarkAuthError extends QuillmarkError {
  readonly authPhase: string;
  readonly statusCode: number | undefined;

  constructor(message: string, authPhase: string, options: AuthErrorOptions = {}) {
    super(message, options.code ?? 'AUTH_ERROR', options.details);
    this.name = 'QuillmarkAuthError';
    this.authPhase = authPhase;
    this.statusCode = options.statusCode;
  }
}

export function isQuillmarkError(error: unknown): error is QuillmarkError {
  return error instanceof QuillmarkError;
}

export function isAPIError(error: unknown): error is QuillmarkAPIError {
  return error instanceof QuillmarkAPIError;
}

export function isNetworkError(error: unknown): error is QuillmarkNetworkError {
  return error instanceof QuillmarkNetworkError;
}

export function isAuthError(error: unknown): error is QuillmarkAuthError {
  return error instanceof QuillmarkAuthError;
}

export function throwIfAborted(signal: AbortSignal | undefined | null): void {
  if (signal?.aborted === true) throw new QuillmarkAbortError();
}

/** An account operation's view of a refused request: same text and code, its own phase, the status kept. */
export function authErrorFromApi(error: QuillmarkAPIError, phase: string): QuillmarkAuthError {
  return new QuillmarkAuthError(error.message, phase, {
    code: error.code,
    statusCode: error.statusCode,
    details: error.responseBody,
  });
}

/** API refusals become the operation's auth error; everything else passes unchanged. */
export function asAuthFailure(error: unknown, phase: string): unknown {
  return error instanceof QuillmarkAPIError ? authErrorFromApi(error, phase) : error;
}
