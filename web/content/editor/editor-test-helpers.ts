// Editors for tests under jsdom: the real schema and registry, with a picture preparer that needs no canvas.
import { Editor } from '@tiptap/core';

import { EmbeddedImageRegistry } from './embedded-images';
import { createEditorExtensions } from './extensions';
import type { PictureAdopter } from './foreign-pictures';
import type { PicturePreparer } from './picture-input';
import { loadStoredHtml, toStoredHtml } from './stored-html';

export interface TestEditor {
  editor: Editor;
  registry: EmbeddedImageRegistry;
  stored: () => string;
  close: () => void;
}

export const PNG_DATA_URL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/** Passes a picture through as a data: URL of its own bytes, as the real preparer would for a small one. */
export const passThroughPreparer: PicturePreparer = async (file) => {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `data:${file.type};base64,${btoa(binary)}`;
};

export function openTestEditor(
  html: string,
  prepare: PicturePreparer = passThroughPreparer,
  adopt: PictureAdopter = async () => null,
): TestEditor {
  const registry = new EmbeddedImageRegistry();
  const element = document.createElement('div');
  document.body.append(element);
  const editor = new Editor({
    element,
    extensions: createEditorExtensions({ registry, prepare, adopt }),
    content: loadStoredHtml(html, registry),
  });
  return {
    editor,
    registry,
    stored: () => toStoredHtml(editor.getHTML(), registry),
    close: () => {
      editor.destroy();
      registry.releaseAll();
      element.remove();
    },
  };
}

/** A stand-in for the clipboard of one copy-and-paste, as the copy and paste events carry it. */
export function fakeClipboard(items: DataTransferItem[] = []) {
  const data = new Map<string, string>();
  return {
    items,
    types: [] as string[],
    files: [] as File[],
    clearData: () => data.clear(),
    setData: (type: string, value: string) => void data.set(type, value),
    getData: (type: string) => data.get(type) ?? '',
  };
}

export function clipboardEvent(type: 'copy' | 'paste', clipboardData: ReturnType<typeof fakeClipboard>): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', { value: clipboardData });
  return event;
}
