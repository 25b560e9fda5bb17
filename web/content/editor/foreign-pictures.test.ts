import { afterEach, beforeEach, expect, it, vi } from 'vitest';

import { clipboardEvent, fakeClipboard, openTestEditor, PNG_DATA_URL, type TestEditor } from './editor-test-helpers';

// A picture copied in another program: the web view pastes it as HTML holding a blob: address of its own.
const FOREIGN = 'blob:quillmark-app://localhost/from-the-web-view';

let made: TestEditor | null = null;
beforeEach(() => {
  let next = 0;
  URL.createObjectURL = vi.fn(() => `blob:quillmark-app://localhost/${(next += 1)}`);
  URL.revokeObjectURL = vi.fn();
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});
afterEach(() => {
  made?.close();
  made = null;
  vi.unstubAllGlobals();
});

function pasteForeignPicture(): TestEditor {
  made = openTestEditor('<p>before</p>');
  made.editor.commands.focus('end');
  const clipboard = fakeClipboard();
  clipboard.setData('text/html', `<img src="${FOREIGN}">`);
  made.editor.view.dom.dispatchEvent(clipboardEvent('paste', clipboard));
  return made;
}

it('a picture the web view pasted under its own blob: address is kept as a data: URL', async () => {
  const bytes = Uint8Array.from(atob(PNG_DATA_URL.split(',')[1]!), (c) => c.charCodeAt(0));
  vi.stubGlobal('fetch', vi.fn(async () => new Response(bytes, { headers: { 'content-type': 'image/png' } })));
  const { stored } = pasteForeignPicture();
  await vi.waitFor(() => expect(stored()).toContain(`src="${PNG_DATA_URL}"`));
  expect(stored()).not.toContain(FOREIGN);
  expect(fetch).toHaveBeenCalledWith(FOREIGN);
});

it('one that cannot be read is taken out again rather than saved as a dead address', async () => {
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('gone'))));
  const { stored } = pasteForeignPicture();
  await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
  await vi.waitFor(() => expect(stored()).not.toContain('<img'));
  expect(stored()).toContain('before');
});
