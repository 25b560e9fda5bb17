// Decoders for request fields. Every request body arrives as `unknown`; a handler names the fields it
// reads with one schema, and the first field that does not fit refuses the request with 400.

import { ok, refuse, type Outcome } from './outcome.js';

export type JsonObject = Readonly<Record<string, unknown>>;

export type FieldReader<T> = (value: unknown, name: string) => Outcome<T>;

type ReaderValue<R> = R extends FieldReader<infer T> ? T : never;
export type FieldValues<S> = { -readonly [K in keyof S]: ReaderValue<S[K]> };

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function invalid(name: string, why: string) {
  return refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: ${why}`, { field: name });
}

const hexPattern = /^(?:[0-9a-fA-F]{2})*$/;

/** Hex text of exactly `byteLength` bytes; answered in lower case whatever case it came in. */
export function hexOf(byteLength: number): FieldReader<string> {
  return hexBetween(byteLength, byteLength);
}

export function hexBetween(minBytes: number, maxBytes: number): FieldReader<string> {
  return (value, name) => {
    if (typeof value !== 'string') return invalid(name, 'expected hex text');
    if (!hexPattern.test(value)) return invalid(name, 'expected hex text');
    const bytes = value.length / 2;
    if (bytes < minBytes || bytes > maxBytes) {
      return minBytes === maxBytes
        ? invalid(name, `expected ${minBytes} bytes`)
        : invalid(name, `expected ${minBytes} to ${maxBytes} bytes`);
    }
    return ok(value.toLowerCase());
  };
}

export function text(maxLength: number, minLength = 1): FieldReader<string> {
  return (value, name) => {
    if (typeof value !== 'string') return invalid(name, 'expected text');
    if (value.length < minLength || value.length > maxLength) {
      return invalid(name, `expected ${minLength} to ${maxLength} characters`);
    }
    return ok(value);
  };
}

export function boolean(): FieldReader<boolean> {
  return (value, name) => (typeof value === 'boolean' ? ok(value) : invalid(name, 'expected true or false'));
}

export function integerAtLeast(minimum: number): FieldReader<number> {
  return (value, name) =>
    typeof value === 'number' && Number.isSafeInteger(value) && value >= minimum
      ? ok(value)
      : invalid(name, `expected a whole number of at least ${minimum}`);
}

export function jsonObject(maxJsonBytes: number): FieldReader<JsonObject> {
  return (value, name) => {
    if (!isJsonObject(value)) return invalid(name, 'expected an object');
    if (Buffer.byteLength(JSON.stringify(value)) > maxJsonBytes) {
      return invalid(name, `larger than ${maxJsonBytes} bytes`);
    }
    return ok(value);
  };
}

const uuidV4Pattern = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isUuidV4(value: string): boolean {
  return uuidV4Pattern.test(value);
}

/** A UUID version 4 in either letter case, answered in lower case so ids compare as text. */
export function uuidV4(): FieldReader<string> {
  return (value, name) =>
    typeof value === 'string' && isUuidV4(value) ? ok(value.toLowerCase()) : invalid(name, 'expected a UUID v4');
}

/** Absent and null both read as undefined. */
export function optional<T>(reader: FieldReader<T>): FieldReader<T | undefined> {
  return (value, name) => (value === undefined || value === null ? ok(undefined) : reader(value, name));
}

/** The member must be present; null is a value of its own (a root parent, a cleared field). */
export function nullable<T>(reader: FieldReader<T>): FieldReader<T | null> {
  return (value, name) => {
    if (value === undefined) return invalid(name, 'missing');
    return value === null ? ok(null) : reader(value, name);
  };
}

/** Absent reads as undefined, null as null: for fields where "not given" and "cleared" differ. */
export function optionalNullable<T>(reader: FieldReader<T>): FieldReader<T | null | undefined> {
  return (value, name) => {
    if (value === undefined) return ok(undefined);
    return value === null ? ok(null) : reader(value, name);
  };
}

export function readFields<S extends Record<string, FieldReader<unknown>>>(
  body: JsonObject,
  schema: S,
): Outcome<FieldValues<S>> {
  const values: Record<string, unknown> = {};
  for (const [name, reader] of Object.entries(schema)) {
    const read = reader(body[name], name);
    if (!read.ok) return read;
    values[name] = read.value;
  }
  return ok(values as FieldValues<S>);
}

// The same rules the client's validators apply before it sends anything.
const usernamePattern = /^[A-Za-z0-9_-]{3,64}$/;
const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const maxEmailLength = 255;

export function isValidUsername(value: string): boolean {
  return usernamePattern.test(value) && !/^[_-]|[_-]$/.test(value);
}

export function isValidEmail(value: string): boolean {
  return value.length <= maxEmailLength && emailPattern.test(value);
}

export function uuidV4List(maxItems: number): FieldReader<string[]> {
  return (value, name) => {
    if (!Array.isArray(value) || value.length > maxItems)
      return invalid(name, `expected a list of at most ${maxItems} ids`);
    const ids: string[] = [];
    for (const item of value) {
      if (typeof item !== 'string' || !isUuidV4(item)) return invalid(name, 'expected UUID v4 ids');
      ids.push(item.toLowerCase());
    }
    return ok(ids);
  };
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** 8-4-4-4-12 hex digits of any UUID version (attachment ids), in lower case. */
export function isUuid(value: string): boolean {
  return uuidPattern.test(value);
}

export function uuidAnyVersion(): FieldReader<string> {
  return (value, name) =>
    typeof value === 'string' && isUuid(value) ? ok(value.toLowerCase()) : invalid(name, 'expected a UUID');
}
