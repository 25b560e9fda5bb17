// What a reload compares the tree's rows by: a 64-bit hash of their values, taken in slices. Neither the rows nor a
// text of them (megabytes in a large tree) is kept until the next reload, and no such text is written to take it.

import { sliceTimer, type SliceTimer } from '../../slices';

// Each value is fed with a tag for its kind, and texts and lists with their length, so that two different rows
// never feed the same units (one text cut in two, a null for a missing field).
const TAG_NULL = 1;
const TAG_FALSE = 2;
const TAG_TRUE = 3;
const TAG_NUMBER = 4;
const TAG_TEXT = 5;
const TAG_LIST = 6;
const TAG_RECORD = 7;
const TAG_END = 8;

/** One 32-bit lane: MurmurHash3's block step, with the lane's own constants. */
function step(hash: number, unit: number, c1: number, c2: number): number {
  let k = Math.imul(unit, c1);
  k = (k << 15) | (k >>> 17);
  k = Math.imul(k, c2);
  const h = hash ^ k;
  return (Math.imul((h << 13) | (h >>> 19), 5) + 0xe6546b64) | 0;
}

/** MurmurHash3's final mix of a lane. */
function finish(hash: number, count: number): number {
  let h = hash ^ count;
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return (h ^ (h >>> 16)) >>> 0;
}

/** Two lanes with different constants, fed the same 32-bit units. */
class Hash64 {
  private low = 0x9747b28c;
  private high = 0x2a6f1d3b;
  private count = 0;
  private readonly number = new Float64Array(1);
  private readonly numberWords = new Int32Array(this.number.buffer);

  unit(unit: number): void {
    this.low = step(this.low, unit, 0xcc9e2d51, 0x1b873593);
    this.high = step(this.high, unit, 0x239b961b, 0xab0e9789);
    this.count = (this.count + 1) | 0;
  }

  length(length: number): void {
    this.unit(length | 0);
  }

  text(text: string): void {
    this.unit(TAG_TEXT);
    this.length(text.length);
    // Two characters to a step: the length fed first tells where the text ends.
    const pairs = text.length - (text.length % 2);
    for (let at = 0; at < pairs; at += 2) this.unit(text.charCodeAt(at) | (text.charCodeAt(at + 1) << 16));
    if (pairs < text.length) this.unit(text.charCodeAt(pairs));
  }

  value(value: unknown): void {
    if (value === null) this.unit(TAG_NULL);
    else if (typeof value === 'string') this.text(value);
    else if (typeof value === 'number') {
      this.unit(TAG_NUMBER);
      this.number[0] = value;
      this.unit(this.numberWords[0]!);
      this.unit(this.numberWords[1]!);
    } else if (typeof value === 'boolean') this.unit(value ? TAG_TRUE : TAG_FALSE);
    else if (Array.isArray(value)) {
      this.unit(TAG_LIST);
      this.length(value.length);
      for (const item of value as readonly unknown[]) this.value(item);
    } else if (typeof value === 'object') this.record(value);
    // What JSON leaves out of a record (undefined, functions) is left out here too.
  }

  record(record: object): void {
    this.unit(TAG_RECORD);
    for (const key in record) {
      if (!Object.hasOwn(record, key)) continue;
      const field: unknown = (record as Record<string, unknown>)[key];
      if (field === undefined || typeof field === 'function') continue;
      this.text(key);
      this.value(field);
    }
    this.unit(TAG_END);
  }

  hex(): string {
    const part = (lane: number) => finish(lane, this.count).toString(16).padStart(8, '0');
    return part(this.high) + part(this.low);
  }
}

/** The signature of the rows read for `user`: equal for rows of equal values, fields in the same order. */
export async function rowsSignature(
  user: string,
  rows: readonly object[],
  slice: SliceTimer = sliceTimer(),
): Promise<string> {
  const hash = new Hash64();
  hash.text(user);
  hash.length(rows.length);
  for (const row of rows) {
    hash.record(row);
    await slice();
  }
  return hash.hex();
}
