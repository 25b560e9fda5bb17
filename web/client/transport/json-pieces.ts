// A large JSON answer read in pieces as its text arrives. `JSON.parse` of ten megabytes holds the page's one thread
// for a tenth of a second or more; here the answer's large lists (the answer itself when it is a list, or the lists
// that are members of the answer object) are cut into groups of elements while the text comes in, each group parsed
// on its own with `JSON.parse`, and the rest of the answer, with each list standing in as a small placeholder, parsed
// at the end. Each piece being valid JSON makes the whole valid, and the value is the one `JSON.parse` gives the whole
// text. Whatever cannot be read this way (malformed text, an answer that is neither an object nor a list) is reported
// as not read, and the caller parses the whole text as it would have.

import { sliceTimer, type SliceTimer } from '../../slices';

/** A list's elements are parsed in groups of about this many characters: about a millisecond of parsing each. */
const GROUP_CHARS = 64 * 1024;

// What the scanner looks for: outside strings the structure and the start of a string, inside one its end or an escape.
const STRUCTURE = /[{}[\]",]/g;
const STRING_END = /["\\]/g;

/** Turns each parsed value into the one the caller keeps; a list's conversion is the list of its elements'. */
export type ValueConversion = (value: unknown) => unknown;

export interface PiecesOptions {
  readonly convert?: ValueConversion;
  readonly slice?: SliceTimer;
  /** Elements are parsed in groups of about this many characters. */
  readonly groupChars?: number;
}

export type PiecesRead = { readonly ok: true; readonly value: unknown } | { readonly ok: false };

interface OpenList {
  /** The list's place among the placeholders. */
  readonly index: number;
  /** Text of the group being gathered. */
  group: string[];
  groupChars: number;
  groupsParsed: number;
  readonly elements: unknown[];
}

export class JsonPiecesReader {
  private readonly convert: ValueConversion;
  private readonly slice: SliceTimer;
  private readonly groupChars: number;
  // The answer's text outside its lists, each list replaced by `[<its index>]`.
  private readonly skeleton: string[] = [];
  private readonly lists: unknown[][] = [];
  private list: OpenList | null = null;
  /** What the first character of the answer made it; anything but an object or a list is not read in pieces. */
  private root: 'unknown' | 'object' | 'array' | 'other' = 'unknown';
  private rootClosed = false;
  private depth = 0;
  private inString = false;
  /** A backslash ended the last chunk inside a string: the next chunk's first character is escaped. */
  private escapePending = false;
  private failed = false;

  constructor(options: PiecesOptions = {}) {
    this.convert = options.convert ?? ((value) => value);
    this.slice = options.slice ?? sliceTimer();
    this.groupChars = options.groupChars ?? GROUP_CHARS;
  }

  /** Takes the next piece of the answer's text; groups of elements completed by it are parsed, in slices. */
  async push(text: string): Promise<void> {
    if (this.failed || this.root === 'other' || text === '') return;
    if (this.root === 'unknown') {
      const first = text.trimStart()[0];
      if (first === undefined) {
        this.skeleton.push(text);
        return;
      }
      this.root = first === '{' ? 'object' : first === '[' ? 'array' : 'other';
      if (this.root === 'other') return;
    }
    // The text from `from` on belongs to the open list's group, or else to the skeleton.
    let from = 0;
    let at = 0;
    const take = (to: number) => {
      if (to <= from) return;
      const piece = text.slice(from, to);
      if (this.list === null) this.skeleton.push(piece);
      else {
        this.list.group.push(piece);
        this.list.groupChars += piece.length;
      }
    };
    while (at < text.length && !this.failed) {
      if (this.inString) {
        if (this.escapePending) {
          this.escapePending = false;
          at += 1;
          continue;
        }
        STRING_END.lastIndex = at;
        const found = STRING_END.exec(text);
        if (found === null) break;
        if (found[0] === '"') {
          this.inString = false;
          at = found.index + 1;
        } else {
          this.escapePending = true;
          at = found.index + 1;
        }
        continue;
      }
      STRUCTURE.lastIndex = at;
      const found = STRUCTURE.exec(text);
      if (found === null) break;
      const place = found.index;
      at = place + 1;
      switch (found[0]) {
        case '"':
          this.inString = true;
          break;
        case '{':
        case '[':
          this.depth += 1;
          if (found[0] === '[' && this.opensList()) {
            take(place);
            from = at;
            this.list = { index: this.lists.length, group: [], groupChars: 0, groupsParsed: 0, elements: [] };
            this.lists.push(this.list.elements);
          }
          break;
        case '}':
        case ']':
          if (this.list !== null && this.depth === this.listDepth()) {
            if (found[0] !== ']') {
              this.failed = true;
              break;
            }
            take(place);
            from = at;
            this.parseGroup(true);
            this.skeleton.push(`[${this.list.index}]`);
            this.list = null;
            await this.slice();
          }
          this.depth -= 1;
          if (this.depth < 0) this.failed = true;
          else if (this.depth === 0) this.rootClosed = true;
          break;
        case ',':
          if (
            this.list !== null &&
            this.depth === this.listDepth() &&
            this.list.groupChars + place - from >= this.groupChars
          ) {
            take(place);
            from = at;
            this.parseGroup(false);
            await this.slice();
          }
          break;
      }
    }
    if (!this.failed) take(text.length);
  }

  /** The whole answer's value, converted; or not read, when the caller is to parse the whole text itself. */
  finish(): PiecesRead {
    if (this.failed || this.list !== null || this.root === 'other' || this.root === 'unknown') return { ok: false };
    let raw: unknown;
    try {
      raw = JSON.parse(this.skeleton.join(''));
    } catch {
      return { ok: false };
    }
    if (this.root === 'array') {
      const index = placeholderIndex(raw, this.lists.length);
      return index === null ? { ok: false } : { ok: true, value: this.lists[index] };
    }
    // A member named __proto__ is an own property of what JSON.parse gives, and set differently by an assignment.
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw) || Object.hasOwn(raw, '__proto__')) {
      return { ok: false };
    }
    const value = this.convert(raw);
    if (typeof value !== 'object' || value === null) return { ok: false };
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      if (!Array.isArray(record[key])) continue;
      const index = placeholderIndex(record[key], this.lists.length);
      if (index === null) return { ok: false };
      record[key] = this.lists[index];
    }
    return { ok: true, value: record };
  }

  /** The depth at which the elements of a list read in pieces sit. */
  private listDepth(): number {
    return this.root === 'array' ? 1 : 2;
  }

  /** Whether the list that a `[` just opened (depth already counted) is one read in pieces. */
  private opensList(): boolean {
    return !this.rootClosed && this.list === null && this.depth === this.listDepth();
  }

  private parseGroup(last: boolean): void {
    const list = this.list;
    if (list === null) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(`[${list.group.join('')}]`);
    } catch {
      this.failed = true;
      return;
    }
    const converted = Array.isArray(parsed) ? this.convert(parsed) : null;
    // An empty group is only an empty list: between commas, or after the last, it is an element left out.
    if (!Array.isArray(converted) || (converted.length === 0 && !(last && list.groupsParsed === 0))) {
      this.failed = true;
      return;
    }
    for (const element of converted) list.elements.push(element);
    list.group = [];
    list.groupChars = 0;
    list.groupsParsed += 1;
  }
}

/** The list index a placeholder `[n]` stands for, or null for anything else. */
function placeholderIndex(value: unknown, count: number): number | null {
  if (!Array.isArray(value) || value.length !== 1) return null;
  const index: unknown = value[0];
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 && index < count ? index : null;
}
