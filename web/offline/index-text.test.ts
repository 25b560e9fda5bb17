// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { extractIndexText, matchExpression, searchTokens, snippetForMatch, stripHtml } from './index-text';

describe('index text', () => {
  it.each([
    ['plain_text', { text: '  Hello\u0001\n\n world\t' }, 'Hello world'],
    ['plain_text', 'just <b>text</b>', 'just <b>text</b>'],
    ['rich_text', '<p>One</p><p>Two</p>', 'One Two'],
    ['rich_text', { text: '<h1>Title</h1>body' }, 'Title body'],
    ['folder', { text: 'ignored' }, ''],
    ['gallery', { text: 'ignored' }, ''],
    ['todo', { tasks: [{ text: 'Buy', description: 'milk' }, 'skipped', { text: 'Call' }] }, 'Buy milk Call'],
    ['todo', { text: 'no tasks array' }, ''],
    [
      'rich_text',
      {
        type: 'doc',
        content: [
          {
            type: 'paragraph',
            content: [
              { type: 'text', text: 'Hello' },
              { type: 'text', text: 'World' },
            ],
          },
          { type: 'paragraph', content: [{ type: 'text', text: 'Again' }] },
        ],
      },
      'HelloWorld Again',
    ],
    ['rich_text', [1, 2], ''],
    ['rich_text', { other: 1 }, ''],
  ])('extracts %s content %j', (type, content, expected) => {
    expect(extractIndexText(type, JSON.stringify(content))).toBe(expected);
  });

  it('gives no text for missing or unparsable content', () => {
    expect(extractIndexText('plain_text', null)).toBe('');
    expect(extractIndexText('plain_text', '{not json')).toBe('');
  });

  it.each([
    ['a<!-- hidden -->b', 'a b'],
    ['x<script type="t">var a = "<p>";</script>y<STYLE>p{}</STYLE>z', 'x y z'],
    ['<div class="c">one</div><span>tw</span>o<br/>three', 'one two three'],
    ['&amp;lt; &AMP; &Quot;q&quot; &apos; a&nbsp;b', '&lt; & "q" \' a b'],
    ['&#233;t&#xE9; &#0; &#x110000; &copy;', 'été &copy;'],
    ['a < b > c', 'a < b > c'],
    ['<prefix>x</prefix><pre>y</pre>', 'x y'],
  ])('strips %j', (html, expected) => {
    expect(stripHtml(html)).toBe(expected);
  });
});

describe('search query and the in-memory snippet', () => {
  it('keeps only runs of letters and digits, at most 16, as prefix phrases', () => {
    expect(searchTokens('été, 2024!')).toEqual(['été', '2024']);
    expect(searchTokens('"*) OR (-:')).toEqual(['OR']);
    expect(searchTokens('!?')).toEqual([]);
    const words = Array.from({ length: 20 }, (_, i) => `w${i}`);
    expect(searchTokens(words.join(' '))).toEqual(words.slice(0, 16));
    expect(matchExpression(['été', '2024'])).toBe('"été"* "2024"*');
  });

  it('matches folded prefixes and marks every matched word', () => {
    expect(snippetForMatch('Été 2024 au bord', ['ete', '202'])).toBe('\u0002Été\u0003 \u00022024\u0003 au bord');
    expect(snippetForMatch('Été au bord', ['ete', '2024'])).toBeNull();
  });

  it('starts three words before the first match and cuts after twelve words', () => {
    const text = Array.from({ length: 30 }, (_, i) => `w${i}`).join(', ');
    expect(snippetForMatch(text, ['w10'])).toBe(
      '…w7, w8, w9, \u0002w10\u0003, w11, w12, w13, w14, w15, w16, w17, w18…',
    );
    expect(snippetForMatch('alpha beta', ['alp'])).toBe('\u0002alpha\u0003 beta');
  });
});
