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
});

function pasteForeignPicture(adopt: (src: string) => Promise<string | null>): TestEditor {
  made = openTestEditor('<p>before</p>', undefined, adopt);
  made.editor.commands.focus('end');
  const clipboard = fakeClipboard();
  clipboard.setData('text/html', `<img src="${FOREIGN}">`);
  made.editor.view.dom.dispatchEvent(clipboardEvent('paste', clipboard));
  return made;
}

it('a picture the web view pasted under its own blob: address is kept as a data: URL', async () => {
  const adopt = vi.fn(async () => PNG_DATA_URL);
  const { stored } = pasteForeignPicture(adopt);
  await vi.waitFor(() => expect(stored()).toContain(`src="${PNG_DATA_URL}"`));
  expect(stored()).not.toContain(FOREIGN);
  expect(adopt).toHaveBeenCalledWith(FOREIGN);
});

it('one that cannot be read is taken out again rather than saved as a dead address', async () => {
  const adopt = vi.fn(async () => Promise.reject(new Error('Failed to decode image')));
  const { stored } = pasteForeignPicture(adopt);
  await vi.waitFor(() => expect(adopt).toHaveBeenCalled());
  await vi.waitFor(() => expect(stored()).not.toContain('<img'));
  expect(stored()).toContain('before');
});
