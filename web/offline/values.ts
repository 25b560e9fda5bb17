// SQL values on their way to and from the vault: every parameter travels as a tagged value {kind, value}, and
// every column comes back as one. Bytes travel as standard padded Base64.

import { isJsonObject } from '../client';

export type SqlParam = null | undefined | string | number | boolean | Uint8Array;
export type SqlColumnValue = null | string | number | Uint8Array;
export type VaultRow = Readonly<Record<string, SqlColumnValue>>;

export type TaggedValue =
  | { readonly kind: 'null' }
  | { readonly kind: 'integer'; readonly value: number }
  | { readonly kind: 'real'; readonly value: number }
  | { readonly kind: 'text'; readonly value: string }
  | { readonly kind: 'blob'; readonly value: string };

// btoa takes a "binary string"; building it in slices keeps the argument list of fromCharCode small.
const BASE64_SLICE_BYTES = 32_768;

export function bytesToBase64(bytes: Uint8Array): string {
  const slices: string[] = [];
  for (let offset = 0; offset < bytes.length; offset += BASE64_SLICE_BYTES)
    slices.push(String.fromCharCode(...bytes.subarray(offset, offset + BASE64_SLICE_BYTES)));
  return btoa(slices.join(''));
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function encodeSqlValue(value: unknown): TaggedValue {
  if (value === null || value === undefined) return { kind: 'null' };
  if (value instanceof Uint8Array) return { kind: 'blob', value: bytesToBase64(value) };
  if (typeof value === 'string') return { kind: 'text', value };
  if (typeof value === 'boolean') return { kind: 'integer', value: value ? 1 : 0 };
  if (typeof value === 'number' && Number.isFinite(value)) {
    if (!Number.isInteger(value)) return { kind: 'real', value };
    // Beyond 2^53 - 1 a number no longer names one integer, so it cannot be stored faithfully.
    if (!Number.isSafeInteger(value)) throw new Error('Unsupported vault integer');
    return { kind: 'integer', value };
  }
  throw new Error('Unsupported vault SQL parameter');
}

export function encodeSqlValues(values: readonly unknown[]): TaggedValue[] {
  return values.map(encodeSqlValue);
}

/** Decodes one column value of a reply; a malformed value means the reply cannot be trusted. */
export function decodeSqlValue(tagged: unknown): SqlColumnValue {
  if (!isJsonObject(tagged)) throw new Error('Malformed vault value');
  const { kind, value } = tagged;
  if (kind === 'null') return null;
  if (kind === 'blob' && typeof value === 'string') return base64ToBytes(value);
  if ((kind === 'integer' || kind === 'real') && typeof value === 'number') return value;
  if (kind === 'text' && typeof value === 'string') return value;
  throw new Error('Malformed vault value');
}

export function decodeRows(reply: unknown): VaultRow[] {
  if (!Array.isArray(reply)) throw new Error('Malformed vault reply');
  return reply.map((row: unknown) => {
    if (!isJsonObject(row)) throw new Error('Malformed vault reply');
    const decoded: Record<string, SqlColumnValue> = {};
    for (const [column, tagged] of Object.entries(row)) decoded[column] = decodeSqlValue(tagged);
    return decoded;
  });
}

/** Rows in the compact form (`query` with arrays): the column names, then each row's values in their order. */
export interface ValueArrays {
  readonly columns: readonly string[];
  readonly rows: ReadonlyArray<readonly SqlColumnValue[]>;
}

/** One value of the compact form: bare, or a blob in its tagged form. */
function decodeBareValue(value: unknown): SqlColumnValue {
  if (value === null || typeof value === 'string' || typeof value === 'number') return value;
  if (isJsonObject(value) && value['kind'] === 'blob') return decodeSqlValue(value);
  throw new Error('Malformed vault value');
}

/** Decodes a reply in the compact form; a row of the wrong length or a malformed value fails the whole reply. */
export function decodeValueArrays(reply: unknown): ValueArrays {
  if (!isJsonObject(reply)) throw new Error('Malformed vault reply');
  const { columns, rows } = reply;
  if (!Array.isArray(columns) || !columns.every((column) => typeof column === 'string') || !Array.isArray(rows))
    throw new Error('Malformed vault reply');
  const width = columns.length;
  return {
    columns,
    rows: rows.map((row: unknown) => {
      if (!Array.isArray(row) || row.length !== width) throw new Error('Malformed vault reply');
      return row.map(decodeBareValue);
    }),
  };
}
