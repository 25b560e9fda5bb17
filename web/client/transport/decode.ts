// Small readers for answers and stored texts that arrive as unknown JSON: each one names the field it found
// wanting, so a malformed answer fails where it is read instead of deep inside a decryption.

import { QuillmarkError } from './errors';

export type JsonObject = Readonly<Record<string, unknown>>;

export const MALFORMED_DATA_CODE = 'MALFORMED_DATA';

/** Data that does not have the shape its reader needs: an answer of the service or a stored text. */
export class DecodeError extends QuillmarkError {
  constructor(message: string) {
    super(message, MALFORMED_DATA_CODE);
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

// ---- combinators ------------------------------------------------------------------------------------------------
// A decoder reads one value and names it by `what` when it refuses it; records are built from the decoders of
// their fields. Fields a record does not declare are ignored, and left out of what it returns.

export type Decoder<T> = (value: unknown, what: string) => T;

/** Reads a whole answer of the service: the transport hands every answer to one of these. */
export type AnswerDecoder<T> = (answer: unknown) => T;

export const text: Decoder<string> = (value, what) => {
  if (typeof value !== 'string') throw new DecodeError(`${what} is not a text`);
  return value;
};

export const number: Decoder<number> = (value, what) => {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new DecodeError(`${what} is not a number`);
  return value;
};

export const boolean: Decoder<boolean> = (value, what) => {
  if (typeof value !== 'boolean') throw new DecodeError(`${what} is not true or false`);
  return value;
};

/** Any JSON object, its members unread. */
export const jsonObject: Decoder<JsonObject> = objectAt;

/** A value passed on as it is, for a reader further on that checks it. */
export const anything: Decoder<unknown> = (value) => value;

/** A field that may be absent; null counts as absent too where the service sends it for "none". */
export function optional<T>(decoder: Decoder<T>): Decoder<T | undefined> {
  return (value, what) => (value === undefined || value === null ? undefined : decoder(value, what));
}

/** A field that may be absent or null, each kept apart from the other. */
export function optionalNullable<T>(decoder: Decoder<T>): Decoder<T | null | undefined> {
  return (value, what) => (value === undefined ? undefined : value === null ? null : decoder(value, what));
}

export function nullable<T>(decoder: Decoder<T>): Decoder<T | null> {
  return (value, what) => (value === null || value === undefined ? null : decoder(value, what));
}

export function array<T>(decoder: Decoder<T>): Decoder<T[]> {
  return (value, what) => {
    if (!Array.isArray(value)) throw new DecodeError(`${what} is not a list`);
    return value.map((element: unknown, index) => decoder(element, `${what}[${index}]`));
  };
}

type Shape = Readonly<Record<string, Decoder<unknown>>>;
type FieldOf<S extends Shape, K extends keyof S> = ReturnType<S[K]>;
type RequiredKeys<S extends Shape> = { [K in keyof S]: undefined extends FieldOf<S, K> ? never : K }[keyof S];
type OptionalKeys<S extends Shape> = { [K in keyof S]: undefined extends FieldOf<S, K> ? K : never }[keyof S];
export type Decoded<S extends Shape> = { readonly [K in RequiredKeys<S>]: FieldOf<S, K> } & {
  readonly [K in OptionalKeys<S>]?: FieldOf<S, K>;
};

export function object<S extends Shape>(shape: S): Decoder<Decoded<S>> {
  return (value, what) => {
    const record = objectAt(value, what);
    const decoded: Record<string, unknown> = {};
    for (const [key, decoder] of Object.entries(shape)) {
      const field = decoder(record[key], `${what}: "${key}"`);
      if (field !== undefined) decoded[key] = field;
    }
    // Every declared field went through its decoder above, and an absent one is only left out when it may be.
    return decoded as Decoded<S>;
  };
}

/** An answer decoder from a value decoder: `what` names the answer in the error. */
export function answer<T>(what: string, decoder: Decoder<T>): AnswerDecoder<T> {
  return (value) => decoder(value, what);
}

/** For the requests whose answer the caller does not read: any answer will do. */
export const ignoredAnswer: AnswerDecoder<void> = () => undefined;
