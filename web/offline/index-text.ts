// The text a node contributes to the full-text index, and the query and snippet rules of the search. Everything
// here is pure, so that the SQL store and the in-memory store index exactly the same text.

import { isJsonObject } from '../client';

export const SEARCH_TOKEN_LIMIT = 16;
export const SEARCH_RESULT_LIMIT = 50;
export const SNIPPET_WORDS = 12;
export const SNIPPET_ELLIPSIS = '…';
export const HIGHLIGHT_START = '\u0002';
export const HIGHLIGHT_END = '\u0003';

/** Drops control characters, folds runs of white space into one space and trims. */
export function normalizeIndexText(text: string): string {
  return text
    .replace(/[\u0000-\u0008\u000E-\u001F]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

const BLOCK_TAG =
  /<\/?(?:p|div|li|ul|ol|h[1-6]|br|hr|td|th|tr|table|blockquote|pre|section|article|figure|figcaption)\b[^>]*>/gi;
const CHARACTER_REFERENCE = /&(?:#[xX]([0-9a-fA-F]+)|#([0-9]+)|([A-Za-z]+));/g;
const NAMED_REFERENCES: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
};

function codePointText(codePoint: number): string {
  return codePoint > 0 && codePoint <= 0x10ffff ? String.fromCodePoint(codePoint) : ' ';
}

/** Text of an HTML fragment: block boundaries become spaces, other tags vanish, references are decoded once. */
export function stripHtml(html: string): string {
  const text = html
    .replace(/<!--[\s\S]*?-->/g, ' ')
    .replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(BLOCK_TAG, ' ')
    .replace(/<(?:\/?[A-Za-z][^>]*|![^>]*)>/g, '')
    .replace(
      CHARACTER_REFERENCE,
      (reference, hex: string | undefined, decimal: string | undefined, name: string | undefined) => {
        if (hex !== undefined) return codePointText(Number.parseInt(hex, 16));
        if (decimal !== undefined) return codePointText(Number.parseInt(decimal, 10));
        return NAMED_REFERENCES[(name ?? '').toLowerCase()] ?? reference;
      },
    );
  return normalizeIndexText(text);
}

function walkDocument(node: unknown, pieces: string[]): void {
  if (!isJsonObject(node)) return;
  if (typeof node['text'] === 'string') pieces.push(node['text']);
  const children = node['content'];
  if (Array.isArray(children)) {
    for (const child of children) walkDocument(child, pieces);
    pieces.push(' ');
  }
}

function textOfField(type: string | null, text: string): string {
  return type === 'plain_text' ? normalizeIndexText(text) : stripHtml(text);
}

/** The index text of a node's content; empty when the node has none worth indexing. */
export function extractIndexText(type: string | null, contentJson: string | null): string {
  if (contentJson === null || type === 'folder' || type === 'gallery') return '';
  let content: unknown;
  try {
    content = JSON.parse(contentJson);
  } catch {
    return '';
  }
  if (typeof content === 'string') return textOfField(type, content);
  if (!isJsonObject(content)) return '';
  if (type === 'todo') {
    const tasks = content['tasks'];
    if (!Array.isArray(tasks)) return '';
    const pieces: string[] = [];
    for (const task of tasks) {
      if (!isJsonObject(task)) continue;
      if (typeof task['text'] === 'string') pieces.push(task['text']);
      if (typeof task['description'] === 'string') pieces.push(task['description']);
    }
    return normalizeIndexText(pieces.join(' '));
  }
  if (typeof content['text'] === 'string') return textOfField(type, content['text']);
  if (content['type'] === 'doc') {
    const pieces: string[] = [];
    walkDocument(content, pieces);
    return normalizeIndexText(pieces.join(''));
  }
  return '';
}

function metadataType(metadata: unknown): string | null {
  return isJsonObject(metadata) && typeof metadata['type'] === 'string' ? metadata['type'] : null;
}

/** The node type used for indexing: the snapshot's when the cached content belongs to an older state. */
export function indexTypeOf(node: {
  readonly metadata: unknown;
  readonly contentSnapshot?: { readonly metadata: unknown } | undefined;
}): string | null {
  return metadataType(node.contentSnapshot?.metadata) ?? metadataType(node.metadata);
}

/** The node type of a stored node for a rebuild: snapshot first, then the row, each as metadata.type or type. */
export function storedIndexType(snapshotJson: unknown, metadataJson: unknown): string | null {
  for (const source of [snapshotJson, metadataJson]) {
    if (typeof source !== 'string' || source === '') continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(source);
    } catch {
      continue;
    }
    if (!isJsonObject(parsed)) continue;
    const type = metadataType(parsed['metadata']) ?? (typeof parsed['type'] === 'string' ? parsed['type'] : null);
    if (type !== null) return type;
  }
  return null;
}

/** The query's words: maximal runs of letters and digits, at most 16. Nothing else can reach the match syntax. */
export function searchTokens(query: string): string[] {
  return (query.match(/[\p{L}\p{N}]+/gu) ?? []).slice(0, SEARCH_TOKEN_LIMIT);
}

/** Each word as a prefix phrase; all must match. */
export function matchExpression(tokens: readonly string[]): string {
  return tokens.map((token) => `"${token}"*`).join(' ');
}

/** Decomposed, without combining marks, lower-cased: "Été" and "ete" fold alike. */
export function foldForSearch(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

const WORD = /[\p{L}\p{N}\p{M}]+/gu;

/**
 * The in-memory search of one text: null unless every folded query word starts some folded word of the text;
 * otherwise 12 words from 3 before the first match, matched words marked, with ellipses where words were cut.
 */
export function snippetForMatch(text: string, tokens: readonly string[]): string | null {
  const foldedTokens = tokens.map(foldForSearch);
  const words = Array.from(text.matchAll(WORD), (match) => ({
    start: match.index,
    end: match.index + match[0].length,
    folded: foldForSearch(match[0]),
  }));
  if (foldedTokens.length === 0) return null;
  if (!foldedTokens.every((token) => words.some((word) => word.folded.startsWith(token)))) return null;
  const matched = words.map((word) => foldedTokens.some((token) => word.folded.startsWith(token)));
  const first = matched.indexOf(true);
  const start = Math.max(0, first - 3);
  const end = Math.min(words.length, start + SNIPPET_WORDS);
  let snippet = start > 0 ? SNIPPET_ELLIPSIS : '';
  for (let i = start; i < end; i += 1) {
    const word = words[i];
    if (word === undefined) break;
    const previous = words[i - 1];
    if (i > start && previous !== undefined) snippet += text.slice(previous.end, word.start);
    const wordText = text.slice(word.start, word.end);
    snippet += matched[i] ? HIGHLIGHT_START + wordText + HIGHLIGHT_END : wordText;
  }
  return end < words.length ? snippet + SNIPPET_ELLIPSIS : snippet;
}
