// What the service client needs from the host it runs on. The desktop builds this record over the HTTP bridge
// and the web view's own facilities; tests build it over Node.

import type { AesGcm } from '../crypto/aes-gcm';
import type { Compression } from '../transport/gzip';

export type CredentialsMode = 'include' | 'omit';

export interface HttpInit {
  readonly method: string;
  readonly headers: Record<string, string>;
  readonly body?: string | Uint8Array<ArrayBuffer>;
  readonly credentials: CredentialsMode;
  readonly signal?: AbortSignal;
  readonly timeoutMs?: number;
  readonly responseType?: 'arraybuffer';
}

/** The part of a standard response the client reads. */
export interface HttpResponse {
  readonly ok: boolean;
  readonly status: number;
  readonly headers: { get(name: string): string | null };
  readonly body: ReadableStream<Uint8Array> | null;
  json(): Promise<unknown>;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type HttpFunction = (url: string, init: HttpInit) => Promise<HttpResponse>;

export interface UploadFile {
  readonly field: string;
  readonly data: Uint8Array | Blob;
  readonly filename: string;
}

export interface UploadSpec {
  readonly url: string;
  readonly headers: Record<string, string>;
  readonly fields: Readonly<Record<string, string>>;
  readonly file: UploadFile;
  readonly withCredentials: boolean;
  readonly onProgress?: (loaded: number, total: number) => void;
  readonly timeoutMs?: number;
}

export type UploadFunction = (spec: UploadSpec) => Promise<{ status: number; body: string }>;

export interface ResumePayload {
  readonly userId: string;
  readonly kMaster: Uint8Array;
  readonly kAuth: Uint8Array;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
}

export interface SessionResumeStore {
  /**
   * `stillCurrent` is asked after every wait: once it answers false (the session was locked, signed out or
   * replaced meanwhile) nothing is written for the payload.
   */
  save(payload: ResumePayload, minutes: number, stillCurrent?: () => boolean): Promise<void>;
  load(): Promise<ResumePayload | null>;
  clear(): Promise<void>;
  remainingMinutes(): Promise<number>;
}

export interface ClientPlatform {
  readonly http: HttpFunction;
  readonly upload?: UploadFunction;
  readonly credentialsMode: CredentialsMode;
  readonly getAccessToken?: () => Promise<string | null> | string | null;
  readonly clientIdentity?: () => Promise<string> | string;
  readonly compression?: Compression;
  readonly randomBytes: (length: number) => Uint8Array;
  readonly randomUUID: () => string;
  readonly aesGcm: AesGcm;
  readonly sessionResume?: SessionResumeStore;
  /** Milliseconds since the epoch; the host's clock unless a test sets its own. */
  readonly now?: () => number;
}
