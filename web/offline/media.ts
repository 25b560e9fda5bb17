// Attachment bytes live in the vault's media store, beside the database, as files named by attachment id. The
// database is encrypted by the host; these files are not, so the front end seals each one with AES-256-GCM
// under a key kept inside the database, bound to its attachment id.

import type { InvokeCommand, SqlConnection, VaultNativeApi } from './connection';
import type { EngineRuntime } from './runtime';

/** The media store as the local store uses it. */
export interface MediaStore {
  write(attachmentId: string, bytes: Uint8Array): Promise<void>;
  read(attachmentId: string): Promise<Uint8Array | null>;
  delete(attachmentId: string): Promise<void>;
  deleteMany(attachmentIds: readonly string[]): Promise<void>;
  clear(): Promise<void>;
}

const MEDIA_ID = /^[A-Za-z0-9_-]{1,128}$/;

/** The host refuses any other name; ids from elsewhere are checked here so that none can name a path. */
export function isValidMediaId(attachmentId: string): boolean {
  return MEDIA_ID.test(attachmentId);
}

/** The media store of one open vault; invalid ids are ignored rather than sent. */
export class VaultBlobStore implements MediaStore {
  private readonly api: VaultNativeApi;
  private readonly handle: string;

  constructor(api: VaultNativeApi, handle: string) {
    this.api = api;
    this.handle = handle;
  }

  async write(attachmentId: string, bytes: Uint8Array): Promise<void> {
    if (!isValidMediaId(attachmentId)) return;
    await this.api.writeMedia(bytes, { 'qm-vault-handle': this.handle, 'qm-attachment-id': attachmentId });
  }

  async read(attachmentId: string): Promise<Uint8Array | null> {
    if (!isValidMediaId(attachmentId)) return null;
    const bytes = await this.api.readMedia({ handle: this.handle, attachmentId });
    return bytes.length === 0 ? null : bytes;
  }

  async delete(attachmentId: string): Promise<void> {
    await this.deleteMany([attachmentId]);
  }

  async deleteMany(attachmentIds: readonly string[]): Promise<void> {
    const valid = attachmentIds.filter(isValidMediaId);
    if (valid.length === 0) return;
    await this.api.invoke('vault_media_delete', { handle: this.handle, attachmentIds: valid });
  }

  async clear(): Promise<void> {
    await this.api.invoke('vault_media_clear', { handle: this.handle });
  }
}

/** Removes media files that no attachment row claims, such as those left by an interrupted operation. */
export async function retainCachedMedia(
  connection: SqlConnection,
  invoke: InvokeCommand,
  handle: string,
): Promise<void> {
  try {
    const rows = await connection.query('SELECT attachment_id FROM attachment_cache WHERE has_bytes = 1');
    const attachmentIds = rows
      .map((row) => row['attachment_id'])
      .filter((id): id is string => typeof id === 'string' && isValidMediaId(id));
    await invoke('vault_media_retain', { handle, attachmentIds });
  } catch {
    // Left-over files only cost space; they must not keep the vault from opening.
  }
}

const MEDIA_KEY_BYTES = 32;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const ASSOCIATED_DATA_PREFIX = 'QM-MEDIA-CACHE-v1|';

function hexToKey(text: unknown): Uint8Array | null {
  if (typeof text !== 'string' || text.length !== MEDIA_KEY_BYTES * 2 || !/^[0-9a-fA-F]+$/.test(text)) return null;
  const key = new Uint8Array(MEDIA_KEY_BYTES);
  for (let i = 0; i < MEDIA_KEY_BYTES; i += 1) key[i] = Number.parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return key;
}

function keyToHex(key: Uint8Array): string {
  let text = '';
  for (const byte of key) text += byte.toString(16).padStart(2, '0');
  return text;
}

/** The media cache key, made and stored on first use or when the stored one is malformed. */
export async function mediaCacheKey(connection: SqlConnection, runtime: EngineRuntime): Promise<Uint8Array> {
  const rows = await connection.query('SELECT media_cache_key FROM sync_meta WHERE id = 1');
  const stored = hexToKey(rows[0]?.['media_cache_key']);
  if (stored !== null) return stored;
  const key = runtime.randomBytes(MEDIA_KEY_BYTES);
  await connection.run('UPDATE sync_meta SET media_cache_key = ? WHERE id = 1', [keyToHex(key)]);
  return key;
}

function associatedData(attachmentId: string): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(ASSOCIATED_DATA_PREFIX + attachmentId);
}

/** nonce (12) ‖ ciphertext ‖ tag (16); the id is bound in, so a blob only opens under the id it was sealed for. */
export async function sealMediaBlob(
  key: Uint8Array,
  attachmentId: string,
  bytes: Uint8Array,
  runtime: Pick<EngineRuntime, 'randomBytes' | 'aesGcm'>,
): Promise<Uint8Array> {
  const nonce = runtime.randomBytes(NONCE_BYTES);
  const sealed = await runtime.aesGcm.encrypt(key, nonce, bytes, associatedData(attachmentId));
  const blob = new Uint8Array(NONCE_BYTES + sealed.byteLength);
  blob.set(nonce, 0);
  blob.set(sealed, NONCE_BYTES);
  return blob;
}

/** The plaintext, or null for a blob that is short, altered, or sealed under another key or id. Never throws. */
export async function openMediaBlob(
  key: Uint8Array,
  attachmentId: string,
  blob: Uint8Array,
  runtime: Pick<EngineRuntime, 'aesGcm'>,
): Promise<Uint8Array | null> {
  if (blob.length < NONCE_BYTES + TAG_BYTES) return null;
  try {
    return await runtime.aesGcm.decrypt(
      key,
      blob.subarray(0, NONCE_BYTES),
      blob.subarray(NONCE_BYTES),
      associatedData(attachmentId),
    );
  } catch {
    return null;
  }
}
