// An answer read in pieces gives what JSON.parse gives the whole text, however the text is cut into chunks and the
// lists into groups; text JSON.parse refuses is never read in pieces, so the caller parses it whole and fails as before.

import { describe, expect, it } from 'vitest';

import { JsonPiecesReader, type PiecesOptions, type PiecesRead } from './json-pieces';
import { toCamelCaseKeys } from './key-case';

const noYield = async () => {};

/** The text cut into chunks of `size` characters (the whole text for 0), pushed in turn. */
async function readInPieces(text: string, size: number, options: PiecesOptions = {}): Promise<PiecesRead> {
  const reader = new JsonPiecesReader({ slice: noYield, ...options });
  const step = size === 0 ? Math.max(1, text.length) : size;
  for (let at = 0; at < text.length; at += step) await reader.push(text.slice(at, at + step));
  return reader.finish();
}

const node = (index: number) => ({
  node_id: `n${index}`,
  label: index % 3 === 0 ? 'a "quoted" [bracket], {brace} \\ back\\slash' : `Grüße 🙂 ${index}`,
  meta: { key_version: index, tags: [[], [1, [2, { deep_list: ['],[', '}'] }]]] },
});

const TEXTS: { name: string; text: string }[] = [
  {
    name: 'a tree answer',
    text: JSON.stringify({ success: true, nodes: Array.from({ length: 40 }, (_, i) => node(i)) }),
  },
  { name: 'a list as the whole answer', text: JSON.stringify(Array.from({ length: 25 }, (_, i) => node(i))) },
  { name: 'an empty list and a list holding one empty list', text: '{"nodes":[],"more":[[]],"n":1}' },
  {
    name: 'lists with whitespace everywhere',
    text: ' \n{ "nodes" : [ 1 , {"a_b" : [ ] } ,\t"x" ] , "empty": [ ] }\r\n ',
  },
  {
    name: 'several lists beside other members',
    text: '{"a":[1,2,3],"b":{"c":[4]},"d":"[not, a list]","e":[null,true,false,-0.5e3]}',
  },
  { name: 'strings ending in escaped backslashes and quotes', text: '{"x":["\\\\","\\"","a\\\\\\"b\\\\",",","]"]}' },
  {
    name: 'unicode escapes and characters outside the basic plane',
    text: '{"u":["\\u005b\\u0022","🙂😀","\\ud83d\\ude00"]}',
  },
  { name: 'a member repeated, the last one kept', text: '{"nodes":[1],"nodes":[2,3],"k":[4],"k":5}' },
  { name: 'an object with no list', text: '{"user":{"user_id":"u","names":["a"]}}' },
  { name: 'an empty object', text: '{}' },
  { name: 'an empty list as the whole answer', text: '[]' },
];

describe('an answer read in pieces', () => {
  it.each(
    TEXTS.flatMap(({ name, text }) =>
      [0, 1, 2, 7].flatMap((size) => [1, 40].map((groupChars) => ({ name, text, size, groupChars }))),
    ),
  )(
    'reads $name in chunks of $size characters, groups of $groupChars, as JSON.parse does',
    async ({ text, size, groupChars }) => {
      const plain = await readInPieces(text, size, { groupChars });
      expect(plain).toEqual({ ok: true, value: JSON.parse(text) });
      // The member order is kept, not only the members.
      expect(JSON.stringify(plain.ok ? plain.value : null)).toBe(JSON.stringify(JSON.parse(text)));
      const converted = await readInPieces(text, size, { groupChars, convert: toCamelCaseKeys });
      expect(converted.ok && JSON.stringify(converted.value)).toBe(JSON.stringify(toCamelCaseKeys(JSON.parse(text))));
    },
  );

  it('converts each element once, and the answer object around the lists', async () => {
    const text = JSON.stringify({ node_list: [{ node_id: 'a' }, { node_id: 'b' }], user_id: 'u' });
    const converted: unknown[] = [];
    const read = await readInPieces(text, 5, {
      groupChars: 1,
      convert: (value) => {
        converted.push(value);
        return toCamelCaseKeys(value);
      },
    });
    expect(read).toEqual({ ok: true, value: { nodeList: [{ nodeId: 'a' }, { nodeId: 'b' }], userId: 'u' } });
    expect(converted).toEqual([[{ node_id: 'a' }], [{ node_id: 'b' }], { node_list: [0], user_id: 'u' }]);
  });

  const leftWhole = async (text: string) => {
    for (const size of [0, 1, 3]) {
      for (const groupChars of [1, 64]) expect(await readInPieces(text, size, { groupChars })).toEqual({ ok: false });
    }
  };

  // The caller then parses the whole text, which refuses it as before.
  it.each([
    ['a list left open', '{"nodes":[1,2'],
    ['a list closed by a brace', '{"nodes":[1,2}'],
    ['a trailing comma in a list', '{"nodes":[1,2,]}'],
    ['a leading comma in a list', '{"nodes":[,1]}'],
    ['two commas in a row', '{"nodes":[1,,2]}'],
    ['two elements without a comma', '{"nodes":[1 2]}'],
    ['an element cut short', '{"nodes":[{"a":1},{"b":]}'],
    ['a string left open', '{"nodes":["abc]}'],
    ['text after the answer', '{"nodes":[1]} x'],
    ['a second answer after the first', '[1][2]'],
    ['a stray closing bracket', '{"nodes":[1]}]'],
    ['a bad member name', '{nodes:[1]}'],
    ['an HTML page', '<!doctype html><html><body>{"nodes":[1]}</body></html>'],
    ['nothing but whitespace', '   '],
  ])('leaves malformed text to the whole-text parse: %s', async (_, text) => {
    await leftWhole(text);
    expect(() => JSON.parse(text)).toThrow();
  });

  it.each([
    ['a plain string', '"[1,2]"'],
    ['a number', '12'],
    ['a member named __proto__, which JSON.parse keeps as an own member', '{"__proto__":[1],"nodes":[2]}'],
  ])(
    'leaves an answer with no list to split, or one it would read otherwise, to the whole-text parse: %s',
    async (_, text) => {
      await leftWhole(text);
    },
  );

  it('lets the event loop run between groups of a long list', async () => {
    let yields = 0;
    const text = JSON.stringify({ nodes: Array.from({ length: 100 }, (_, i) => node(i)) });
    const read = await readInPieces(text, 0, {
      groupChars: 1000,
      slice: async () => {
        yields += 1;
      },
    });
    expect(read.ok).toBe(true);
    expect(yields).toBeGreaterThan(10);
  });
});
