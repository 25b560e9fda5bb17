import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { decodeDataUrl, EmbeddedImageRegistry, swapAddressesForDataUrls } from './embedded-images';
import { applyEditedPicture, editLink } from './editor-actions';
import { clipboardEvent, fakeClipboard, openTestEditor, PNG_DATA_URL, type TestEditor } from './editor-test-helpers';
import { HOSTILE_STORED_HTML } from '../testing';
import { sanitizeStoredHtml } from './sanitize';
import { loadStoredHtml } from './stored-html';

// The style engine may write colours as rgb(); the vocabulary's values are the palettes' hex ones.
function inHex(html: string): string {
  return html.replace(
    /rgb\((\d+), (\d+), (\d+)\)/g,
    (_whole, ...parts: string[]) =>
      `#${parts
        .slice(0, 3)
        .map((part) => Number(part).toString(16).padStart(2, '0'))
        .join('')}`,
  );
}

// jsdom measures nothing; scrolling the selection into view asks a range for its rectangles.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

// jsdom has no blob: addresses of its own; each call gives a fresh one and revocations are counted.
let revoked: string[];
beforeEach(() => {
  let next = 0;
  revoked = [];
  URL.createObjectURL = vi.fn(() => `blob:quillmark-app://localhost/${(next += 1)}`);
  URL.revokeObjectURL = vi.fn((address: string) => void revoked.push(address));
});

const open: TestEditor[] = [];
function editorWith(html: string): TestEditor {
  const made = openTestEditor(html);
  open.push(made);
  return made;
}
afterEach(() => {
  for (const made of open.splice(0)) if (!made.editor.isDestroyed) made.close();
  delete (window as { qmFlag?: boolean }).qmFlag;
});

describe('stored HTML is cleaned before it loads', () => {
  it('drops a script, an onclick attribute and a javascript: link, keeping the text', () => {
    const { stored } = editorWith(
      '<p onclick="alert(1)">Hello <a href="javascript:alert(1)">there</a></p><script>alert(2)</script>',
    );
    expect(stored()).toBe('<p>Hello there</p>');
  });

  it('cleans in an inert document: handlers that would set a flag never run', async () => {
    const hostile =
      '<p>a</p><img src=x onerror="window.qmFlag=true"><svg onload="window.qmFlag=true"></svg>' +
      '<iframe src="javascript:window.qmFlag=true"></iframe><a href=" JavaScript:window.qmFlag=true">b</a>';
    const cleaned = sanitizeStoredHtml(hostile);
    expect(cleaned).not.toMatch(/onerror|onload|iframe|javascript/i);
    editorWith(hostile);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect((window as { qmFlag?: boolean }).qmFlag).toBeUndefined();
  });

  it.each([
    ['style and link elements', '<style>p{}</style><link rel="stylesheet" href="x"><p>t</p>', '<p>t</p>'],
    ['an unknown element keeps its text', '<p><blink>blink</blink> and <font>font</font></p>', '<p>blink and font</p>'],
    ['h4 to h6 become paragraphs', '<h4>four</h4><h6>six</h6>', '<p>four</p><p>six</p>'],
    ['a data: link loses its link', '<p><a href="data:text/html,x">d</a></p>', '<p>d</p>'],
    ['a vbscript: link loses its link', '<p><a href="vbscript:msgbox(1)">v</a></p>', '<p>v</p>'],
    ['text outside any element', 'loose text', '<p>loose text</p>'],
  ])('%s', (_name, html, expected) => {
    expect(editorWith(html).stored()).toBe(expected);
  });
});

describe('the editor loads hostile stored HTML cleaned', () => {
  it.each(HOSTILE_STORED_HTML)('$name', ({ html, gone, kept }) => {
    const loaded = loadStoredHtml(html, new EmbeddedImageRegistry());
    expect(loaded).not.toMatch(gone);
    expect(new DOMParser().parseFromString(loaded, 'text/html').body.textContent).toContain(kept);
  });

  it('keeps what notes hold: pictures by blob: or data: address, links, colours and the schema attributes', () => {
    const html =
      '<p style="text-align: center;"><span style="color: rgb(220, 38, 38);">red</span> <a target="_blank" ' +
      'rel="noopener noreferrer nofollow" href="https://example.org/">link</a></p>' +
      '<img src="blob:quillmark-app://localhost/7" data-align="left"><img src="data:image/png;base64,AA">' +
      '<table><tbody><tr><td colwidth="100" colspan="2"><p>cell</p></td></tr></tbody></table>';
    expect(sanitizeStoredHtml(html)).toBe(html);
  });
});

// Every element and attribute of the stored vocabulary comes back from load and save as it was written.
const VOCABULARY: ReadonlyArray<readonly [string, string]> = [
  ['paragraph with alignment', '<p style="text-align: center;">centred</p>'],
  ['headings', '<h1>one</h1><h2 style="text-align: right;">two</h2><h3>three</h3>'],
  ['marks', '<p><strong>b</strong><em>i</em><u>u</u><s>s</s><code>c</code><sub>2</sub><sup>3</sup></p>'],
  ['link', '<p><a target="_blank" rel="noopener noreferrer nofollow" href="https://example.org">x</a></p>'],
  ['text colour', '<p><span style="color: #dc2626;">red</span></p>'],
  ['highlight', '<p><mark data-color="#fef08a" style="background-color: #fef08a; color: inherit;">hi</mark></p>'],
  ['lists', '<ul><li><p>a</p></li></ul><ol start="3"><li><p>b</p></li></ol>'],
  [
    'checklist, nested',
    '<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label><div><p>done</p><ul data-type="taskList"><li data-checked="false" data-type="taskItem"><label><input type="checkbox"><span></span></label><div><p>open</p></div></li></ul></div></li></ul>',
  ],
  ['quote', '<blockquote><p>q</p></blockquote>'],
  ['code block', '<pre><code class="language-js">let a = 1;</code></pre>'],
  ['divider and line break', '<p>a<br>b</p><hr><p></p>'],
  [
    'table with header, spans, widths and backgrounds',
    '<table style="min-width: 175px;"><colgroup><col style="width: 100px;"><col style="width: 50px;"><col style="min-width: 25px;"></colgroup><tbody><tr><th colwidth="100" style="background-color: #fef9c3;"><p>h</p></th><th colspan="2" rowspan="2" colwidth="50,0"><p>wide</p></th></tr><tr><td colwidth="100"><p>a</p></td></tr></tbody></table><p></p>',
  ],
  [
    'picture',
    `<img class="qm-embed-image" src="${PNG_DATA_URL}" alt="dot" title="t" width="300" height="200" data-align="center"><p></p>`,
  ],
  [
    'callout',
    '<div data-variant="warning" data-type="callout" class="qm-callout qm-callout-warning"><p>careful</p></div><p></p>',
  ],
];

describe('the stored vocabulary survives load and save', () => {
  it.each(VOCABULARY)('%s', (_name, html) => {
    expect(inHex(editorWith(html).stored())).toBe(html);
  });

  it('a cell background the style engine wrote as rgb() reads back as the palette value', () => {
    const { editor } = editorWith(
      '<table><tbody><tr><td style="background-color: rgb(254, 249, 195)"><p>a</p></td></tr></tbody></table>',
    );
    let found: unknown;
    editor.state.doc.descendants((node) => {
      if (node.type.name === 'tableCell') found = node.attrs['backgroundColor'];
    });
    expect(found).toBe('#fef9c3');
  });

  it('an old callout without a variant reads as info; a block without language as plaintext', () => {
    expect(editorWith('<div data-type="callout"><p>x</p></div><pre><code>y</code></pre>').stored()).toBe(
      '<div data-variant="info" data-type="callout" class="qm-callout qm-callout-info"><p>x</p></div><pre><code class="language-plaintext">y</code></pre>',
    );
  });
});

describe('embedded-picture registry', () => {
  it('load then save gives back the data: URLs, while the document holds blob: addresses', () => {
    const html = `<img class="qm-embed-image" src="${PNG_DATA_URL}" data-align="left"><p>text</p>`;
    const { editor, stored } = editorWith(html);
    expect(editor.getHTML()).toContain('src="blob:');
    expect(editor.getHTML()).not.toContain('data:image');
    expect(stored()).toBe(html);
  });

  it('one picture inserted twice maps to one address', () => {
    const registry = new EmbeddedImageRegistry();
    const first = registry.register(PNG_DATA_URL);
    expect(first).toMatch(/^blob:/);
    expect(registry.register(PNG_DATA_URL)).toBe(first);
    expect(registry.size).toBe(1);
  });

  it('a data: URL that is not Base64 stays a data: URL and is saved as it is', () => {
    const odd = 'data:image/svg+xml,%3Csvg%3E%3C/svg%3E';
    const notBase64 = 'data:image/png;base64,@@@';
    const { editor, stored } = editorWith(`<img src="${odd}"><img src='${notBase64}'><p></p>`);
    expect(editor.getHTML()).not.toContain('blob:');
    expect(stored()).toContain(`src="${odd}"`);
    expect(stored()).toContain(`src="${notBase64}"`);
  });

  it('decodes the type from the header, and refuses a URL without a comma', async () => {
    expect(decodeDataUrl('data:;base64,QUI=')?.type).toBe('application/octet-stream');
    expect(await decodeDataUrl('data:text/plain;charset=x;base64,QUI=')?.text()).toBe('AB');
    expect(decodeDataUrl('data:image/png;base64')).toBeNull();
  });

  it('producing stored HTML swaps only the addresses this editor made, in either quoting', () => {
    const registry = new EmbeddedImageRegistry();
    const ours = registry.register(PNG_DATA_URL)!;
    const html = `<p>a</p><img src="${ours}"><img src='${ours}'><img src="blob:elsewhere/1"><p>z</p>`;
    expect(swapAddressesForDataUrls(html, registry)).toBe(
      `<p>a</p><img src="${PNG_DATA_URL}"><img src='${PNG_DATA_URL}'><img src="blob:elsewhere/1"><p>z</p>`,
    );
    expect(swapAddressesForDataUrls('<p>no pictures</p>', registry)).toBe('<p>no pictures</p>');
  });

  it('closing the editor releases every address', () => {
    const made = editorWith(`<img src="${PNG_DATA_URL}"><img src="${PNG_DATA_URL.replace('AAAA', 'AAAB')}"><p></p>`);
    expect(made.registry.size).toBe(2);
    made.close();
    expect(revoked).toHaveLength(2);
    expect(made.registry.size).toBe(0);
  });
});

describe('pictures copied between notes', () => {
  it('a picture copied in one editor and pasted after that editor closed is saved with its data: URL', () => {
    const a = editorWith(`<p>before</p><img src="${PNG_DATA_URL}"><p>after</p>`);
    a.editor.commands.selectAll();
    const clipboard = fakeClipboard();
    a.editor.view.dom.dispatchEvent(clipboardEvent('copy', clipboard));
    expect(clipboard.getData('text/html')).toContain(PNG_DATA_URL);
    a.close();

    const b = editorWith('<p></p>');
    b.editor.commands.focus('end');
    b.editor.view.dom.dispatchEvent(clipboardEvent('paste', clipboard));
    expect(b.editor.getHTML()).toContain('src="blob:');
    expect(b.stored()).toContain(`src="${PNG_DATA_URL}"`);
    expect(b.stored()).toContain('<p>before</p>');
  });

  it('a paste holding a picture item inserts only the picture, not the HTML or text beside it', async () => {
    const b = editorWith('<p>x</p>');
    const file = new File([Uint8Array.from(atob(PNG_DATA_URL.split(',')[1]!), (c) => c.charCodeAt(0))], 'p.png', {
      type: 'image/png',
    });
    const item = { kind: 'file', type: 'image/png', getAsFile: () => file } as unknown as DataTransferItem;
    const clipboard = fakeClipboard([item]);
    clipboard.setData('text/html', '<p>from the page</p>');
    clipboard.setData('text/plain', 'from the page');
    b.editor.view.dom.dispatchEvent(clipboardEvent('paste', clipboard));
    await vi.waitFor(() => expect(b.stored()).toContain(`src="${PNG_DATA_URL}"`));
    expect(b.stored()).not.toContain('from the page');
  });
});

describe('a picture that cannot be prepared', () => {
  it('is skipped without a message, and the ordinary paste does not happen either', async () => {
    const prepare = vi.fn(async () => null);
    const made = openTestEditor('<p>x</p>', prepare);
    open.push(made);
    const item = {
      kind: 'file',
      type: 'image/png',
      getAsFile: () => new File([Uint8Array.of(1)], 'broken.png', { type: 'image/png' }),
    } as unknown as DataTransferItem;
    const clipboard = fakeClipboard([item]);
    clipboard.setData('text/html', '<p>from the page</p>');
    made.editor.view.dom.dispatchEvent(clipboardEvent('paste', clipboard));
    await vi.waitFor(() => expect(prepare).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(made.stored()).toBe('<p>x</p>');
  });
});

describe('callout commands', () => {
  it('set wraps the blocks, toggle unwraps, unset lifts the content out', () => {
    const { editor, stored } = editorWith('<p>one</p>');
    editor.commands.setTextSelection(2);
    expect(editor.commands.setCallout({ variant: 'success' })).toBe(true);
    expect(stored()).toContain(
      '<div data-variant="success" data-type="callout" class="qm-callout qm-callout-success"><p>one</p></div>',
    );
    editor.commands.toggleCallout();
    expect(stored()).toBe('<p>one</p><p></p>');
    editor.commands.toggleCallout();
    expect(stored()).toContain('qm-callout-info');
    editor.commands.unsetCallout();
    expect(stored()).toBe('<p>one</p><p></p>');
  });
});

describe('link answers', () => {
  const linked =
    '<p>go <a target="_blank" rel="noopener noreferrer nofollow" href="https://a.example">here</a> now</p>';

  it.each([
    ['an answer of spaces removes the link', '   ', '<p>go here now</p>'],
    ['cancelling keeps it', null, linked],
    ['a javascript: address changes nothing', 'javascript:alert(1)', linked],
    [
      'a new address replaces the whole link',
      ' https://b.example ',
      linked.replace('https://a.example', 'https://b.example'),
    ],
  ])('%s', (_name, answer, expected) => {
    const { editor, stored } = editorWith(linked);
    editor.commands.setTextSelection(6);
    const ask = vi.fn(() => answer);
    editLink(editor, ask, 'Link URL');
    expect(ask).toHaveBeenCalledWith('Link URL', 'https://a.example');
    expect(stored()).toBe(expected);
  });
});

describe('an edited picture', () => {
  const result = { dataUrl: PNG_DATA_URL.replace('AAAA', 'AAAC'), width: 150, height: 100, sourceWidth: 300 };

  it('halves a set width of 300 to 150 and leaves an unset width unset', () => {
    const { editor, stored } = editorWith(`<img src="${PNG_DATA_URL}" width="300"><img src="${PNG_DATA_URL}"><p></p>`);
    const src = editor.state.doc.child(0).attrs['src'] as string;
    expect(applyEditedPicture(editor, open[0]!.registry, 0, src, result)).toBe(true);
    const second = editor.state.doc.child(0).nodeSize;
    expect(applyEditedPicture(editor, open[0]!.registry, second, src, result)).toBe(true);
    const html = stored();
    expect(html).toContain(`src="${result.dataUrl}" width="150"`);
    expect(html.match(/<img[^>]*>/g)?.[1]).not.toContain('width=');
  });

  it('is dropped when the picture changed meanwhile', () => {
    const { editor, stored } = editorWith(`<img src="${PNG_DATA_URL}" width="300"><p></p>`);
    const before = stored();
    expect(applyEditedPicture(editor, open[0]!.registry, 0, 'blob:other', result)).toBe(false);
    expect(stored()).toBe(before);
  });
});
