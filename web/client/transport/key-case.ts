// The service speaks snake_case, the client camelCase. Only the keys of plain objects change; byte arrays,
// dates and other values pass through untouched, as do keys already in the target form.

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

type KeyConverter = (key: string) => string;

// Answers repeat the same few dozen field names thousands of times (a large tree holds ten thousand nodes of twenty
// fields): each name is converted once and looked up after. Only names of the service's own form are kept (ids,
// addresses and other data used as keys are converted every time), and the memo stops growing at a size no
// answer's set of field names reaches.
const MOST_MEMOISED_KEYS = 1024;
const FIELD_NAME = /^[a-z][a-z0-9]*(_[a-z0-9]+)+$/;

function memoised(convert: KeyConverter): KeyConverter {
  const memo = new Map<string, string>();
  return (key) => {
    const known = memo.get(key);
    if (known !== undefined) return known;
    const converted = convert(key);
    if (memo.size < MOST_MEMOISED_KEYS && FIELD_NAME.test(key)) memo.set(key, converted);
    return converted;
  };
}

function convertKeys(value: unknown, convertKey: KeyConverter): unknown {
  if (Array.isArray(value)) {
    const converted = new Array<unknown>(value.length);
    for (let index = 0; index < value.length; index += 1) converted[index] = convertKeys(value[index], convertKey);
    return converted;
  }
  if (!isPlainObject(value)) return value;
  const converted: Record<string, unknown> = {};
  for (const key of Object.keys(value)) converted[convertKey(key)] = convertKeys(value[key], convertKey);
  return converted;
}

export function snakeCaseKey(key: string): string {
  return key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

export function camelCaseKey(key: string): string {
  if (!key.includes('_')) return key;
  return key.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

const camelCaseKeyOnce = memoised(camelCaseKey);

export function toSnakeCaseKeys(value: unknown): unknown {
  return convertKeys(value, snakeCaseKey);
}

/** The answer with its keys converted, still unread: the caller's decoder gives it a type. */
export function toCamelCaseKeys(value: unknown): unknown {
  return convertKeys(value, camelCaseKeyOnce);
}
