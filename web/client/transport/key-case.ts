// The service speaks snake_case, the client camelCase. Only the keys of plain objects change; byte arrays,
// dates and other values pass through untouched, as do keys already in the target form.

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function convertKeys(value: unknown, convertKey: (key: string) => string): unknown {
  if (Array.isArray(value)) return value.map((element) => convertKeys(element, convertKey));
  if (!isPlainObject(value)) return value;
  const converted: Record<string, unknown> = {};
  for (const [key, child] of Object.entries(value)) converted[convertKey(key)] = convertKeys(child, convertKey);
  return converted;
}

export function snakeCaseKey(key: string): string {
  return key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

export function camelCaseKey(key: string): string {
  return key.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

export function toSnakeCaseKeys(value: unknown): unknown {
  return convertKeys(value, snakeCaseKey);
}

// The cast stays: T is the transport caller's reading of the service's answer (`get<T>` and the like), which the
// group APIs decode where it matters; checking every answer here would need a decoder per endpoint.
export function toCamelCaseKeys<T = unknown>(value: unknown): T {
  return convertKeys(value, camelCaseKey) as T;
}
