// The session-resume record: the signed-in user's keys with an expiry, kept by the host in the system keyring
// through three commands, so that a restart within the record's life adopts the cookie session again without
// the password. The record is checked whole on every read; anything unusable is deleted rather than trusted.

import type { ResumePayload, SessionResumeStore } from '../platform/platform';
import { bytesToHex, hexToBytes, isHexText } from '../transport/bytes';
import { x25519PublicKey } from '../crypto/digests';
import { zeroOut } from '../crypto/secrets';
import { isJsonObject, type JsonObject } from '../transport/decode';

export type SessionResumeCommand = 'session_resume_save' | 'session_resume_load' | 'session_resume_clear';

/** Calls one of the host's session-resume commands; the shell's `invokeNative` in the application. */
export type SessionResumeInvoke = (command: SessionResumeCommand, args?: { readonly blob: string }) => Promise<unknown>;

export const RESUME_BLOB_VERSION = 1;
/** A record lives 14 days from when it was last written. */
export const RESUME_LIFETIME_MINUTES = 20160;
/** ...and is renewed once less than 13 days remain. */
export const RESUME_RENEW_BELOW_MINUTES = 18720;

const MINUTE_MS = 60_000;
const KEY_LENGTH = 32;
const KEY_FIELDS = ['kMaster', 'kAuth', 'privateKey', 'publicKey'] as const;

/** The stored text's shape: the keys as lower-case hex. */
export interface SessionResumeBlob {
  readonly version: 1;
  readonly expiresAt: number;
  readonly userId: string;
  readonly kMaster: string;
  readonly kAuth: string;
  readonly privateKey: string;
  readonly publicKey: string;
}

function parseObject(text: string): JsonObject | null {
  try {
    const parsed: unknown = JSON.parse(text);
    return isJsonObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The expiry of a version-1 record, or null when the text is not one. */
function expiryOf(record: JsonObject | null): number | null {
  if (record === null || record['version'] !== RESUME_BLOB_VERSION) return null;
  const expiresAt = record['expiresAt'];
  return typeof expiresAt === 'number' && Number.isFinite(expiresAt) ? expiresAt : null;
}

/** A record that can be used as it stands at `now`, or null. */
export function decodeResumeBlob(text: string, now: number): SessionResumeBlob | null {
  const record = parseObject(text);
  const expiresAt = expiryOf(record);
  if (record === null || expiresAt === null || expiresAt <= now) return null;
  const userId = record['userId'];
  if (typeof userId !== 'string' || userId === '') return null;
  const keys: Partial<Record<(typeof KEY_FIELDS)[number], string>> = {};
  for (const name of KEY_FIELDS) {
    const value = record[name];
    if (!isHexText(value) || value.length !== 2 * KEY_LENGTH) return null;
    keys[name] = value;
  }
  const { kMaster, kAuth, privateKey, publicKey } = keys;
  if (kMaster === undefined || kAuth === undefined || privateKey === undefined || publicKey === undefined) return null;
  if (!keysAreSound(kMaster, kAuth, privateKey, publicKey)) return null;
  return { version: RESUME_BLOB_VERSION, expiresAt, userId, kMaster, kAuth, privateKey, publicKey };
}

const ZERO_KEY = '0'.repeat(2 * KEY_LENGTH);

/**
 * Keys that can belong to a session: none of them all zeros (what a wiped session leaves behind), and the private
 * key giving the public key. A record failing this was written from keys that were wiped or mixed up.
 */
function keysAreSound(kMaster: string, kAuth: string, privateKey: string, publicKey: string): boolean {
  if ([kMaster, kAuth, privateKey, publicKey].some((key) => key.toLowerCase() === ZERO_KEY)) return false;
  const secret = hexToBytes(privateKey);
  try {
    return bytesToHex(x25519PublicKey(secret)) === publicKey.toLowerCase();
  } catch {
    return false;
  } finally {
    zeroOut(secret);
  }
}

/** A payload with key arrays of its own, which the session's wiping cannot reach. */
export function copyOfPayload(payload: ResumePayload): ResumePayload {
  return {
    userId: payload.userId,
    kMaster: payload.kMaster.slice(),
    kAuth: payload.kAuth.slice(),
    privateKey: payload.privateKey.slice(),
    publicKey: payload.publicKey.slice(),
  };
}

function wipe(payload: ResumePayload): void {
  for (const name of KEY_FIELDS) zeroOut(payload[name]);
}

export function encodeResumeBlob(payload: ResumePayload, expiresAt: number): string {
  const blob: SessionResumeBlob = {
    version: RESUME_BLOB_VERSION,
    expiresAt,
    userId: payload.userId,
    kMaster: bytesToHex(payload.kMaster),
    kAuth: bytesToHex(payload.kAuth),
    privateKey: bytesToHex(payload.privateKey),
    publicKey: bytesToHex(payload.publicKey),
  };
  return JSON.stringify(blob);
}

/** Whether a stored record holds exactly this user and these four keys. */
function holdsPayload(record: JsonObject | null, payload: ResumePayload): boolean {
  if (record === null || record['userId'] !== payload.userId) return false;
  return KEY_FIELDS.every((name) => {
    const stored = record[name];
    return typeof stored === 'string' && stored.toLowerCase() === bytesToHex(payload[name]);
  });
}

export class NativeSessionResume implements SessionResumeStore {
  private readonly invoke: SessionResumeInvoke;
  private readonly now: () => number;

  constructor(invoke: SessionResumeInvoke, now: () => number = Date.now) {
    this.invoke = invoke;
    this.now = now;
  }

  /**
   * Stores the payload for 14 days while the user wants a record (`minutes` above 0), else deletes it. A record of
   * another user or of replaced keys is always rewritten; one that matches is rewritten only when it is getting
   * old, so that a session refresh does not touch the keyring every time.
   */
  async save(payload: ResumePayload, minutes: number, stillCurrent: () => boolean = () => true): Promise<void> {
    if (!(minutes > 0)) {
      await this.clear();
      return;
    }
    // Copied before the first wait: a lock or sign-out meanwhile wipes the session's own key arrays in place, and
    // a record written from them would hold zeros for 14 days.
    const keys = copyOfPayload(payload);
    try {
      const stored = parseObject((await this.storedText()) ?? '');
      if (!stillCurrent()) return;
      const remaining = this.minutesLeft(expiryOf(stored));
      if (remaining >= RESUME_RENEW_BELOW_MINUTES && holdsPayload(stored, keys)) return;
      const expiresAt = this.now() + RESUME_LIFETIME_MINUTES * MINUTE_MS;
      await this.invoke('session_resume_save', { blob: encodeResumeBlob(keys, expiresAt) });
    } finally {
      wipe(keys);
    }
  }

  async load(): Promise<ResumePayload | null> {
    const text = await this.storedText();
    if (text === null) return null;
    const blob = decodeResumeBlob(text, this.now());
    if (blob === null) {
      // A broken, expired or future-format record is of no use to anyone; it must not linger in the keyring.
      await this.clear().catch(() => undefined);
      return null;
    }
    return {
      userId: blob.userId,
      kMaster: hexToBytes(blob.kMaster),
      kAuth: hexToBytes(blob.kAuth),
      privateKey: hexToBytes(blob.privateKey),
      publicKey: hexToBytes(blob.publicKey),
    };
  }

  async clear(): Promise<void> {
    await this.invoke('session_resume_clear');
  }

  async remainingMinutes(): Promise<number> {
    const text = await this.storedText();
    return text === null ? 0 : this.minutesLeft(expiryOf(parseObject(text)));
  }

  /** Whether any record is stored at all, usable or not. */
  async hasSessionResume(): Promise<boolean> {
    return (await this.storedText()) !== null;
  }

  private async storedText(): Promise<string | null> {
    const stored = await this.invoke('session_resume_load');
    return typeof stored === 'string' && stored !== '' ? stored : null;
  }

  private minutesLeft(expiresAt: number | null): number {
    if (expiresAt === null) return 0;
    return Math.max(0, Math.floor((expiresAt - this.now()) / MINUTE_MS));
  }
}

/** The store of a host that keeps no record: nothing is saved, so nothing is ever resumed. */
export const NO_SESSION_RESUME: SessionResumeStore = {
  save: async () => undefined,
  load: async () => null,
  clear: async () => undefined,
  remainingMinutes: async () => 0,
};

/** Whether the platform's store holds any record at all (the shell asks before offering a resume). */
export async function hasSessionResume(store: SessionResumeStore | undefined): Promise<boolean> {
  return store instanceof NativeSessionResume ? store.hasSessionResume() : false;
}
