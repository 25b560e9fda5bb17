import { describe, expect, it, vi } from 'vitest';

import { RICH_CLIP_IMAGE_BUDGET_BYTES, renderRichClip, sanitizeClipHtml } from './rich-clip';

const MiB = 1024 * 1024;

// A data URL whose estimated decoded size is `bytes`.
function dataUrlOf(bytes: number, tag: string): string {
  return `data:image/jpeg;base64,${tag}${'A'.repeat(Math.ceil((bytes * 4) / 3) - tag.length)}`;
}

function clipOf(html: string, count = 0) {
  return { html, images: Array.from({ length: count }, (_, index) => new Blob([String(index)])) };
}

describe('renderRichClip', () => {
  it('embeds pictures in order until the budget is spent; that one and first uses after it become links or go', async () => {
    const sizes = [0.1 * MiB, 3.85 * MiB, 0.2 * MiB, 0.01 * MiB];
    const prepare = vi.fn(async (image: Blob) => {
      const index = Number(await image.text());
      return dataUrlOf(sizes[index] as number, `P${index}`);
    });
    const html = [
      '<img src="qm-clip:0">',
      '<img src="qm-clip:1" data-qm-src="https://example.com/1.jpg">',
      '<img src="qm-clip:2" data-qm-src=" https://example.com/2.jpg " alt=" Two ">',
      '<img src="qm-clip:3">',
      '<img src="qm-clip:0" alt="again">',
    ].join('');
    const result = await renderRichClip(clipOf(html, 4), prepare);
    const nodes = [
      ...result.matchAll(
        /<img src="data:image\/jpeg;base64,(P\d)A*"( data-qm-src)?[^>]*>|<a href="([^"]*)">([^<]*)<\/a>|<[^>]+>/g,
      ),
    ].map(([whole, picture, kept, href, text]) =>
      picture !== undefined ? `img:${picture}:${kept !== undefined}` : href !== undefined ? `a:${href}:${text}` : whole,
    );
    expect(nodes).toEqual(['img:P0:false', 'img:P1:false', 'a:https://example.com/2.jpg:Two', 'img:P0:false']);
    // The third went over the budget: the fourth is not even prepared, and the reused first is prepared once.
    expect(prepare).toHaveBeenCalledTimes(3);
    expect(sizes[0]! + sizes[1]!).toBeLessThan(RICH_CLIP_IMAGE_BUDGET_BYTES);
    expect(sizes[0]! + sizes[1]! + sizes[2]!).toBeGreaterThan(RICH_CLIP_IMAGE_BUDGET_BYTES);
  }, 30_000);

  it('links a picture that cannot be prepared, or one outside the clipping, to its address, else drops it', async () => {
    const result = await renderRichClip(
      clipOf(
        '<p><img src="qm-clip:0" data-qm-src="https://a.example/x.png"><img src="qm-clip:7"><img src="https://b.example/y.png" alt=""></p>',
        1,
      ),
      async () => null,
    );
    expect(result).toBe(
      '<p><a href="https://a.example/x.png">https://a.example/x.png</a><a href="https://b.example/y.png">https://b.example/y.png</a></p>',
    );
  });

  it.each([
    { name: 'javascript: links lose their address', html: '<a href="javascript:alert(1)">x</a>', out: '<a>x</a>' },
    { name: 'relative links lose their address', html: '<a href="/local">x</a>', out: '<a>x</a>' },
    { name: 'mail links stay', html: '<a href="mailto:a@b.example">a</a>', out: '<a href="mailto:a@b.example">a</a>' },
    { name: 'scripts and handlers go', html: '<p onclick="x()">a<script>alert(1)</script></p>', out: '<p>a</p>' },
    { name: 'a data: picture goes', html: '<img src="data:image/png;base64,AAAA">', out: '' },
    { name: 'unknown elements give way to their text', html: '<section><span>a</span></section>', out: 'a' },
    {
      name: 'tables keep their spans',
      html: '<table><tbody><tr><td colspan="2" class="x">a</td></tr></tbody></table>',
      out: '<table><tbody><tr><td colspan="2">a</td></tr></tbody></table>',
    },
    {
      name: 'a division of blocks gives way to them',
      html: '<div><p>a</p><ul><li>b</li></ul></div>',
      out: '<p>a</p><ul><li>b</li></ul>',
    },
    { name: 'a division of text becomes a paragraph', html: '<div>a <b>b</b></div>', out: '<p>a <b>b</b></p>' },
    {
      name: 'nested divisions flatten from the inside out',
      html: '<div><div>a</div><div>b</div></div>',
      out: '<p>a</p><p>b</p>',
    },
    { name: 'the result is trimmed', html: '  <p>a</p>\n', out: '<p>a</p>' },
  ])('$name', async ({ html, out }) => {
    expect(await renderRichClip(clipOf(html))).toBe(out);
  });

  it.each([
    {
      name: 'a bold span folds into strong',
      html: '<span style="font-weight: bold">x</span>',
      out: '<strong>x</strong>',
    },
    { name: 'a heavy number is bold', html: '<span style="font-weight:600">x</span>', out: '<strong>x</strong>' },
    { name: 'a bold element styled normal gives way', html: '<b style="font-weight:normal">x</b>', out: 'x' },
    {
      name: 'a strong element styled 400 gives way',
      html: '<p><strong style="font-weight:400">x</strong></p>',
      out: '<p>x</p>',
    },
    {
      name: 'formats nest as strong, em, u, s',
      html: '<p style="font-weight:700;font-style:italic;text-decoration:underline line-through">x</p>',
      out: '<p><strong><em><u><s>x</s></u></em></strong></p>',
    },
    {
      name: 'what the tag already says is not repeated',
      html: '<i style="font-style:oblique;text-decoration-line:underline">x</i>',
      out: '<i><u>x</u></i>',
    },
    { name: 'a style asking for nothing changes nothing', html: '<em style="color:red">x</em>', out: '<em>x</em>' },
  ])('$name', async ({ html, out }) => {
    expect(await renderRichClip(clipOf(html))).toBe(out);
  });

  it('embeds the first five pictures within 4 MiB and links the ones past it, "qm-clip:7" of 3 included', async () => {
    const html =
      [0, 1, 2, 3, 4].map((n) => `<img src="qm-clip:${n}" data-qm-src="https://p.example/${n}.jpg">`).join('') +
      '<img src="qm-clip:7" data-qm-src="https://p.example/7.jpg"><img src="qm-clip:7">';
    const result = await renderRichClip(clipOf(html, 5), async (image) =>
      dataUrlOf(1.2 * MiB, `P${await image.text()}`),
    );
    const embedded = [...result.matchAll(/base64,(P\d)/g)].map((match) => match[1]);
    const linked = [...result.matchAll(/<a href="([^"]+)">/g)].map((match) => match[1]);
    expect(embedded).toEqual(['P0', 'P1', 'P2']);
    expect(linked).toEqual(['https://p.example/3.jpg', 'https://p.example/4.jpg', 'https://p.example/7.jpg']);
  });

  it('unwraps a normal-weight b around a whole document and makes a bold underlined span strong and u', async () => {
    const html =
      '<b style="font-weight:normal" id="docs-internal-guid"><p>Plain</p><p><span style="font-weight:700;text-decoration:underline">Key</span></p></b>';
    expect(await renderRichClip(clipOf(html))).toBe('<p>Plain</p><p><strong><u>Key</u></strong></p>');
  });

  it('takes the first web address of data-qm-src and src for a picture it cannot embed', async () => {
    const html = '<img data-qm-src="file:///x.png" src="https://a.example/y.png" alt="Y">';
    expect(await renderRichClip(clipOf(html))).toBe('<a href="https://a.example/y.png">Y</a>');
  });

  it.each([
    ['<img src="data:image/png;base64,AAAA" alt="d">', '<img alt="d">'],
    ['<img src=" data:image/png;base64,AAAA">', '<img>'],
    ['<img src="qm-clip:1234">', '<img>'],
    ['<img src="qm-clip:12">', '<img src="qm-clip:12">'],
    ['<a href="HTTPS://a.example/">x</a>', '<a href="HTTPS://a.example/">x</a>'],
    ['<a href="data:text/html,x">x</a>', '<a>x</a>'],
  ])('keeps only allowed addresses when sanitising %s', (html, out) => {
    expect(sanitizeClipHtml(html)).toBe(out);
  });

  it('parses captured HTML only in inert documents, never in the page', async () => {
    const setter = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML')?.set;
    const liveWrites: string[] = [];
    const spy = vi.spyOn(Element.prototype, 'innerHTML', 'set').mockImplementation(function (
      this: Element,
      value: string,
    ) {
      if (this.ownerDocument === document) liveWrites.push(value);
      setter?.call(this, value);
    });
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const result = await renderRichClip(
      clipOf('<p style="font-weight:bold"><img src=x onerror="globalThis.ranHandler=true">text</p>'),
    );
    expect(result).toBe('<p><strong>text</strong></p>');
    expect(liveWrites).toEqual([]);
    expect(parse).toHaveBeenCalled();
    expect(Reflect.get(globalThis, 'ranHandler')).toBeUndefined();
    spy.mockRestore();
  });
});
