// Small readers for answers and stored texts that arrive as unknown JSON: each one names the field it found
// wanting, so a malformed answer fails where it is read instead of deep inside a decryption.

export type JsonObject = Readonly<Record<string, unknown>>;

export class DecodeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'DecodeError';
  }
}

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function objectAt(value: unknown, what: string): JsonObject {
  if (!isJsonObject(value)) throw new DecodeError(`${what} is not an object`);
  return value;
}

export function textAt(record: JsonObject, key: string, what: string): string {
  const value = record[key];
  if (typeof value !== 'string') throw new DecodeError(`${what}: "${key}" is not a text`);
  return value;
}

export function optionalText(record: JsonObject, key: string): string | undefined {
  const value = record[key];
  return typeof value === 'string' ? value : undefined;
}

export function nullableTextAt(record: JsonObject, key: string, what: string): string | null {
  const value = record[key];
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') throw new DecodeError(`${what}: "${key}" is not a text or null`);
  return value;
}

export function numberOr(record: JsonObject, key: string, fallback: number): number {
  const value = record[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function listAt(record: JsonObject, key: string, what: string): readonly unknown[] {
  const value = record[key];
  if (!Array.isArray(value)) throw new DecodeError(`${what}: "${key}" is not a list`);
  return value;
}

/** Parses JSON text that must hold an object. */
export function parseJsonObject(text: string, what: string): JsonObject {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new DecodeError(`${what} is not valid JSON`);
  }
  return objectAt(parsed, what);
}
