// What the client log may keep of a request or answer. Secrets (passwords, keys, nonces, proofs, tokens) never
// reach it; ciphertext is reduced to a short summary; everything is bounded so one huge body cannot fill memory.

import { bytesToHex } from './bytes';
import { isJsonObject } from './decode';

export const REDACTED = '[REDACTED]';
export const LOG_LIMIT = '[OMITTED: log limit]';

const MAX_VALUES = 200;
const MAX_CHARS = 16384;
const MAX_DEPTH = 8;
const MAX_TEXT = 1024;
const MAX_KEY = 128;
const BYTES_PREVIEW = 32;
const TEXT_PREVIEW = 64;
const ENCODING_SAMPLE = 128;
const MIN_BASE64 = 16;

// Redacted even with redaction switched off: a share code opens other people's notes.
const SHARED_CODE_KEY = /shared.?code/i;

const SENSITIVE_KEYS: readonly RegExp[] = [
  /password/i,
  /_key$/i,
  /_auth$/i,
  /_master$/i,
  /secret/i,
  /salt$/i,
  /iv$/i,
  /nonce/i,
  /proof/i,
  /token$/i,
  /private.*key/i,
  /auth.*public.*key/i,
  /signature/i,
  /verifier/i,
  /flow.?id/i,
  /completion.?code/i,
];

const ENCRYPTED_KEYS: readonly RegExp[] = [
  /^encrypted_/i,
  /encrypted$/i,
  /ciphertext/i,
  /labelEncrypted/i,
  /metaEncrypted/i,
  /contentEncrypted/i,
  /encryptedContent/i,
  /encryptedNodeKey/i,
  /wrapped/i,
];

export interface EncryptedSummary {
  readonly kind: 'encrypted';
  readonly valueType: 'bytes' | 'string' | 'object' | 'unknown';
  readonly encoding: 'hex' | 'base64' | 'unknown';
  readonly length?: number;
  readonly preview?: string;
}

export function isEncryptedSummary(value: unknown): value is EncryptedSummary {
  return isJsonObject(value) && value['kind'] === 'encrypted';
}

interface Budget {
  values: number;
  chars: number;
}

function exhausted(budget: Budget): boolean {
  return budget.values <= 0 || budget.chars <= 0;
}

function isByteView(value: unknown): value is ArrayBufferView {
  return ArrayBuffer.isView(value) && !(value instanceof DataView);
}

function textEncoding(text: string): EncryptedSummary['encoding'] {
  const sample = text.slice(0, ENCODING_SAMPLE);
  if (sample.length > 0 && sample.length % 2 === 0 && /^[0-9a-f]+$/i.test(sample)) return 'hex';
  if (sample.length >= MIN_BASE64 && /^[A-Za-z0-9+/_=-]+$/.test(sample)) return 'base64';
  return 'unknown';
}

export function encryptedSummary(value: unknown): EncryptedSummary {
  if (isByteView(value)) {
    const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    const preview = bytesToHex(bytes.subarray(0, BYTES_PREVIEW)) + (bytes.length > BYTES_PREVIEW ? '…' : '');
    return { kind: 'encrypted', valueType: 'bytes', encoding: 'unknown', length: bytes.length, preview };
  }
  if (typeof value === 'string') {
    const text = value.trim();
    const preview = text.slice(0, TEXT_PREVIEW) + (text.length > TEXT_PREVIEW ? '…' : '');
    return { kind: 'encrypted', valueType: 'string', encoding: textEncoding(text), length: text.length, preview };
  }
  if (typeof value === 'object' && value !== null) {
    return { kind: 'encrypted', valueType: 'object', encoding: 'unknown' };
  }
  return { kind: 'encrypted', valueType: 'unknown', encoding: 'unknown' };
}

export function isSecretKey(key: string, redactSensitive: boolean): boolean {
  return SHARED_CODE_KEY.test(key) || (redactSensitive && SENSITIVE_KEYS.some((pattern) => pattern.test(key)));
}

function isEncryptedKey(key: string): boolean {
  return ENCRYPTED_KEYS.some((pattern) => pattern.test(key));
}

function cutText(text: string, budget: Budget): string {
  const limit = Math.min(MAX_TEXT, budget.chars);
  if (text.length <= limit) {
    budget.chars -= text.length;
    return text;
  }
  budget.chars -= limit;
  return `${text.slice(0, limit)}… [${text.length} chars]`;
}

function walk(key: string | null, value: unknown, depth: number, budget: Budget, redactSensitive: boolean): unknown {
  if (exhausted(budget) || depth > MAX_DEPTH) return LOG_LIMIT;
  budget.values -= 1;
  if (key !== null) {
    if (isSecretKey(key, redactSensitive)) return REDACTED;
    if (isEncryptedKey(key)) return encryptedSummary(value);
  }
  if (typeof value === 'string') return cutText(value, budget);
  if (isByteView(value)) return `[binary: ${value.byteLength} bytes]`;
  if (Array.isArray(value)) {
    const walked: unknown[] = [];
    for (const element of value) {
      if (exhausted(budget)) {
        walked.push(LOG_LIMIT);
        break;
      }
      walked.push(walk(null, element, depth + 1, budget, redactSensitive));
    }
    return walked;
  }
  if (typeof value === 'object' && value !== null && !(value instanceof Date)) {
    const walked: Record<string, unknown> = {};
    for (const [childKey, child] of Object.entries(value)) {
      if (exhausted(budget)) {
        walked['__logLimit'] = LOG_LIMIT;
        break;
      }
      walked[childKey.slice(0, MAX_KEY)] = walk(childKey, child, depth + 1, budget, redactSensitive);
    }
    return walked;
  }
  return value;
}

/** A bounded copy of a logged input or output with secrets and ciphertext taken out. */
export function redactForLog(value: unknown, redactSensitive: boolean): unknown {
  return walk(null, value, 0, { values: MAX_VALUES, chars: MAX_CHARS }, redactSensitive);
}

export type ProofDescriptor =
  | { readonly kind: 'redacted' }
  | EncryptedSummary
  | { readonly kind: 'array'; readonly items: readonly ProofDescriptor[] }
  | { readonly kind: 'object'; readonly fields: Readonly<Record<string, ProofDescriptor>> }
  | { readonly kind: 'value'; readonly valueType: 'null' | 'string' | 'number' | 'boolean' | 'unknown' };

/** The shape of an already redacted value with its contents left out. */
export function describeForProof(value: unknown): ProofDescriptor {
  if (value === REDACTED) return { kind: 'redacted' };
  if (isEncryptedSummary(value)) return value;
  if (Array.isArray(value)) return { kind: 'array', items: value.map(describeForProof) };
  if (typeof value === 'object' && value !== null) {
    const fields: Record<string, ProofDescriptor> = {};
    for (const [key, child] of Object.entries(value)) fields[key] = describeForProof(child);
    return { kind: 'object', fields };
  }
  if (value === null) return { kind: 'value', valueType: 'null' };
  const type = typeof value;
  const valueType = type === 'string' || type === 'number' || type === 'boolean' ? type : 'unknown';
  return { kind: 'value', valueType };
}
