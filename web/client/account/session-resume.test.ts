import { describe, expect, it } from 'vitest';
import { x25519PublicKey } from '../crypto/digests';
import type { ResumePayload } from '../platform/platform';
import { createFakeKeyring } from '../testing';
import { bytesToHex } from '../transport/bytes';
import { NativeSessionResume, copyOfPayload, encodeResumeBlob } from './session-resume';

const NOW = Date.UTC(2026, 4, 1, 12, 0, 0);
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

function payloadOf(userId: string, fill: number): ResumePayload {
  const key = (offset: number) => new Uint8Array(32).fill(fill + offset);
  const privateKey = key(2);
  return { userId, kMaster: key(0), kAuth: key(1), privateKey, publicKey: x25519PublicKey(privateKey) };
}

function wipeInPlace(payload: ResumePayload): void {
  for (const key of [payload.kMaster, payload.kAuth, payload.privateKey, payload.publicKey]) key.fill(0);
}

function zeroKeys(): Omit<ResumePayload, 'userId'> {
  const zero = () => new Uint8Array(32);
  return { kMaster: zero(), kAuth: zero(), privateKey: zero(), publicKey: zero() };
}

const ALICE = payloadOf('0b7c1f5e-1111-4aaa-8bbb-000000000001', 1);
const BOB = payloadOf('0b7c1f5e-2222-4aaa-8bbb-000000000002', 9);

function storeWith(stored: string | null) {
  const keyring = createFakeKeyring();
  keyring.put(stored);
  return { keyring, resume: new NativeSessionResume(keyring.invoke, () => NOW) };
}

function storedRecord(keyring: ReturnType<typeof createFakeKeyring>): Record<string, unknown> {
  return JSON.parse(keyring.stored() ?? 'null') as Record<string, unknown>;
}

describe('saving the resume record', () => {
  const cases: Array<{
    name: string;
    stored: ResumePayload;
    left: number;
    saved: ResumePayload;
    rewritten: boolean;
  }> = [
    {
      name: 'the same keys with 13 days 1 minute left',
      stored: ALICE,
      left: 13 * DAY + MINUTE,
      saved: ALICE,
      rewritten: false,
    },
    {
      name: 'the same keys with 12 days 23 hours left',
      stored: ALICE,
      left: 12 * DAY + 23 * 60 * MINUTE,
      saved: ALICE,
      rewritten: true,
    },
    {
      name: 'another user with 13 days 1 minute left',
      stored: ALICE,
      left: 13 * DAY + MINUTE,
      saved: BOB,
      rewritten: true,
    },
    {
      name: 'a replaced private key with 13 days 1 minute left',
      stored: ALICE,
      left: 13 * DAY + MINUTE,
      saved: { ...ALICE, privateKey: new Uint8Array(32).fill(0x77) },
      rewritten: true,
    },
  ];

  it.each(cases)('over a record of $name: rewritten $rewritten', async ({ stored, left, saved, rewritten }) => {
    const before = encodeResumeBlob(stored, NOW + left);
    const { keyring, resume } = storeWith(before);
    await resume.save(saved, 60);
    if (!rewritten) {
      expect(keyring.stored()).toBe(before);
      return;
    }
    expect(storedRecord(keyring)).toEqual({
      version: 1,
      expiresAt: NOW + 14 * DAY,
      userId: saved.userId,
      kMaster: bytesToHex(saved.kMaster),
      kAuth: bytesToHex(saved.kAuth),
      privateKey: bytesToHex(saved.privateKey),
      publicKey: bytesToHex(saved.publicKey),
    });
  });

  it('writes a first record, and deletes it when the user no longer wants one', async () => {
    const { keyring, resume } = storeWith(null);
    await resume.save(ALICE, 1440);
    expect(storedRecord(keyring)).toMatchObject({ userId: ALICE.userId, expiresAt: NOW + 14 * DAY });
    await expect(resume.remainingMinutes()).resolves.toBe(20160);
    await resume.save(ALICE, 0);
    expect(keyring.stored()).toBeNull();
  });
});

describe('a save while the keyring answers late', () => {
  it('writes nothing for a session locked while it waited', async () => {
    const { keyring, resume } = storeWith(null);
    const held = keyring.holdLoads();
    const session = copyOfPayload(ALICE);
    let current = true;
    const saving = resume.save(session, 60, () => current);
    await held.waiting;
    wipeInPlace(session); // what a lock does to the session's keys
    current = false;
    held.release();
    await saving;
    expect(keyring.stored()).toBeNull();
  });

  it('writes the keys as they were when it started, not what the wait left of them', async () => {
    const { keyring, resume } = storeWith(null);
    const held = keyring.holdLoads();
    const session = copyOfPayload(ALICE);
    const saving = resume.save(session, 60);
    await held.waiting;
    wipeInPlace(session);
    held.release();
    await saving;
    expect(storedRecord(keyring)).toMatchObject({
      privateKey: bytesToHex(ALICE.privateKey),
      publicKey: bytesToHex(ALICE.publicKey),
    });
    await expect(resume.load()).resolves.toEqual(ALICE);
  });
});

describe('loading the resume record', () => {
  const valid = JSON.parse(encodeResumeBlob(ALICE, NOW + DAY)) as Record<string, unknown>;
  const unusable: Array<[string, string]> = [
    ['version 2', JSON.stringify({ ...valid, version: 2 })],
    ['an expiry in the past', JSON.stringify({ ...valid, expiresAt: NOW - 1 })],
    ['a key that is not hex', JSON.stringify({ ...valid, kAuth: 'zz'.repeat(32) })],
    ['a key of 31 bytes', JSON.stringify({ ...valid, privateKey: '11'.repeat(31) })],
    ['no user id', JSON.stringify({ ...valid, userId: undefined })],
    ['text that is not JSON', 'not json'],
    ['keys of all zeros (a wiped session)', encodeResumeBlob({ ...ALICE, ...zeroKeys() }, NOW + DAY)],
    ['a master key of zeros', JSON.stringify({ ...valid, kMaster: '00'.repeat(32) })],
    ['a public key the private key does not give', JSON.stringify({ ...valid, publicKey: bytesToHex(BOB.publicKey) })],
    ['a private key that does not give the public key', JSON.stringify({ ...valid, privateKey: '11'.repeat(32) })],
  ];

  it.each(unusable)('deletes a record with %s and gives null', async (_, text) => {
    const { keyring, resume } = storeWith(text);
    await expect(resume.load()).resolves.toBeNull();
    expect(keyring.stored()).toBeNull();
  });

  it('gives the keys of a usable record and leaves it in place', async () => {
    const { keyring, resume } = storeWith(JSON.stringify(valid));
    const loaded = await resume.load();
    expect(loaded).toEqual(ALICE);
    expect(keyring.stored()).toBe(JSON.stringify(valid));
    await expect(resume.remainingMinutes()).resolves.toBe(1440);
    await expect(resume.hasSessionResume()).resolves.toBe(true);
  });

  it('reports 0 minutes and no record when nothing is stored', async () => {
    const { resume } = storeWith(null);
    await expect(resume.load()).resolves.toBeNull();
    await expect(resume.remainingMinutes()).resolves.toBe(0);
    await expect(resume.hasSessionResume()).resolves.toBe(false);
  });
});
