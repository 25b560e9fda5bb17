import { describe, expect, it } from 'vitest';

import {
  contentTypeOf,
  editorForNodeType,
  galleryContentWithItems,
  inboxFolderMetadata,
  initialNodeRecord,
  isFolder,
  readGalleryContent,
  readNoteText,
  withMetadataFields,
} from './node-formats';
import { plainTextToHtml } from './plain-text-html';
import type { NodeMetadata } from '../../client';

describe('editorForNodeType', () => {
  it.each([
    ['gallery', 'gallery'],
    ['todo', 'todo'],
    ['rich_text', 'rich_text'],
    ['note', 'rich_text'],
    ['plain_text', 'plain_text'],
    ['spreadsheet', 'plain_text'],
    [undefined, 'plain_text'],
    [42, 'plain_text'],
  ])('opens %s in the %s editor', (type, editor) => {
    expect(editorForNodeType(type)).toBe(editor);
  });
});

describe('readNoteText', () => {
  it.each([
    { name: 'the text of a note', content: { text: '<p>Hi</p>', encrypted: true }, text: '<p>Hi</p>' },
    { name: 'no content at all as empty', content: undefined, text: '' },
    { name: 'a numeric text as empty', content: { text: 42 }, text: '' },
    { name: 'a content that is not an object as empty', content: 'text', text: '' },
    { name: 'an array as empty', content: ['text'], text: '' },
  ])('reads $name', ({ content, text }) => {
    expect(readNoteText(content)).toBe(text);
  });
});

describe('readGalleryContent', () => {
  it.each([
    { name: 'an empty object', content: {} },
    { name: 'no content', content: null },
    { name: 'fields of the wrong kind', content: { items: 'x', viewMode: 3, sortBy: null, sortDirection: false } },
  ])('reads $name as no entries, "grid", "manual" and "asc"', ({ content }) => {
    expect(readGalleryContent(content)).toEqual({
      items: [],
      viewMode: 'grid',
      sortBy: 'manual',
      sortDirection: 'asc',
    });
  });

  it('keeps the entries as they are and every other field', () => {
    const entry = { attachmentId: 'a', uploadedAt: '2026-01-01T00:00:00Z', rating: 5 };
    const read = readGalleryContent({ items: [entry, 'odd'], sortBy: 'date', sortDirection: 'desc', album: 'x' });
    expect(read).toEqual({
      items: [entry, 'odd'],
      viewMode: 'grid',
      sortBy: 'date',
      sortDirection: 'desc',
      album: 'x',
    });
  });

  it('writes back the record as read with new entries, and "manual" only after a reorder', () => {
    const read = readGalleryContent({ items: [], sortBy: 'date', album: 'x' });
    const items = [{ attachmentId: 'b', uploadedAt: 'now' }];
    expect(galleryContentWithItems(read, items)).toEqual({ ...read, items });
    expect(galleryContentWithItems(read, items, 'manual')).toEqual({ ...read, items, sortBy: 'manual' });
    expect(galleryContentWithItems(read, items)).not.toHaveProperty('encrypted');
  });
});

describe('metadata', () => {
  const protectedNote: NodeMetadata = {
    type: 'rich_text',
    schema: 'qm.richtext.v3',
    icon: 'book-open',
    extraProtected: true,
    extraProtectionSalt: '00'.repeat(16),
    extraProtectionVerifier: '11'.repeat(32),
  };

  it('changes only the fields asked, keeping those of other writers and the original record', () => {
    const changed = withMetadataFields(protectedNote, { contentCompression: null, icon: 'file' });
    expect(changed).toEqual({ ...protectedNote, contentCompression: null, icon: 'file' });
    expect(protectedNote.icon).toBe('book-open');
  });

  it('drops fields given as undefined', () => {
    const cleared = withMetadataFields(protectedNote, {
      extraProtected: undefined,
      extraProtectionSalt: undefined,
      extraProtectionVerifier: undefined,
    });
    expect(cleared).toEqual({ type: 'rich_text', schema: 'qm.richtext.v3', icon: 'book-open' });
  });

  it.each([
    [{ type: 'note', schema: 'qm.richtext.v3' }, 'rich_text', false],
    [{ type: 'folder', schema: 'qm.folder.v1' }, 'folder', true],
    [{ type: 'todo' }, 'todo', false],
    [null, '', false],
    [{ type: 3 }, '', false],
  ])('reads %j as content type "%s" (folder: %s)', (metadata, type, folder) => {
    expect(contentTypeOf(metadata)).toBe(type);
    expect(isFolder(metadata)).toBe(folder);
  });
});

describe('initial records', () => {
  it.each([
    ['folder', { metadata: { type: 'folder', schema: 'qm.folder.v1' } }],
    ['rich_text', { metadata: { type: 'rich_text', schema: 'qm.richtext.v3' } }],
    ['plain_text', { metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' } }],
    ['todo', { metadata: { type: 'todo', schema: 'qm.todo.v1' }, content: { tasks: [] } }],
    ['gallery', { metadata: { type: 'gallery', schema: 'qm.gallery.v1' }, content: { items: [], viewMode: 'grid' } }],
  ] as const)('of a new %s', (type, record) => {
    expect(initialNodeRecord(type)).toEqual(record);
  });

  it('are new objects at each call', () => {
    expect(initialNodeRecord('todo').content).not.toBe(initialNodeRecord('todo').content);
  });

  it('of the capture inbox carry its purpose', () => {
    expect(inboxFolderMetadata()).toEqual({ type: 'folder', schema: 'qm.folder.v1', purpose: 'incoming-share-inbox' });
  });
});

describe('plainTextToHtml', () => {
  it.each([
    {
      name: 'one paragraph per line, an empty line as an empty one',
      text: 'a\r\n\r\n<b>',
      html: '<p>a</p><p></p><p>&lt;b&gt;</p>',
    },
    { name: 'a lone CR as a line break', text: 'a\rb\nc', html: '<p>a</p><p>b</p><p>c</p>' },
    { name: 'an empty text as one empty paragraph', text: '', html: '<p></p>' },
    {
      name: 'quotes, ampersands and apostrophes as entities',
      text: `"Tom" & 'Jerry'`,
      html: '<p>&quot;Tom&quot; &amp; &#039;Jerry&#039;</p>',
    },
    { name: 'a trailing line break as a last empty paragraph', text: 'x\n', html: '<p>x</p><p></p>' },
  ])('writes $name', ({ text, html }) => {
    expect(plainTextToHtml(text)).toBe(html);
  });
});
