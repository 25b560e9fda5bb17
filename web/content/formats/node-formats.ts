// The records every node carries: its metadata, the content record of each type, how a reader repairs content
// that is missing or damaged, the records a new node starts with, and what an editor writes back.
// Pure functions over plain values: any input gives a valid record, and nothing throws.

import { isJsonObject, type NodeMetadata } from '../../client';

export type NodeType = 'folder' | 'rich_text' | 'plain_text' | 'todo' | 'gallery';

/** The content format id of each node type. */
export const FORMAT_IDS: Readonly<Record<NodeType, string>> = {
  folder: 'qm.folder.v1',
  rich_text: 'qm.richtext.v3',
  plain_text: 'qm.plaintext.v1',
  todo: 'qm.todo.v1',
  gallery: 'qm.gallery.v1',
};

/** The older name of the rich-text type, read everywhere as "rich_text". */
export const LEGACY_RICH_TEXT_TYPE = 'note';
export const INBOX_FOLDER_PURPOSE = 'incoming-share-inbox';
export const PROFILE_NODE_PURPOSE = 'profile';

export interface RichTextContent {
  /** An HTML fragment in the rich-text vocabulary. */
  readonly text: string;
  readonly encrypted: true;
}

export interface PlainTextContent {
  readonly text: string;
  readonly encrypted?: true;
}

export interface GalleryItem {
  readonly attachmentId: string;
  readonly thumbnailAttachmentId?: string;
  readonly uploadedAt: string;
  readonly durationSeconds?: number;
  readonly caption?: string;
  readonly exif?: {
    readonly dateTaken?: string;
    readonly camera?: string;
    readonly gps?: { readonly lat: number; readonly lon: number };
  };
  readonly [field: string]: unknown;
}

export interface GalleryContent {
  /** Entries as they were read: other clients add fields, and a write keeps each entry as it was. */
  readonly items: readonly GalleryItem[];
  readonly viewMode: string;
  readonly sortBy: string;
  readonly sortDirection: string;
  readonly [field: string]: unknown;
}

/** The content type of a node: its metadata's type, with the older "note" read as "rich_text"; "" when unknown. */
export function contentTypeOf(metadata: unknown): string {
  const type = isJsonObject(metadata) ? metadata['type'] : undefined;
  if (typeof type !== 'string') return '';
  return type === LEGACY_RICH_TEXT_TYPE ? 'rich_text' : type;
}

/** A node is a folder exactly when its type is "folder"; every other node is a note. */
export function isFolder(metadata: unknown): boolean {
  return isJsonObject(metadata) && metadata['type'] === 'folder';
}

/**
 * The metadata with some fields changed: the whole record is copied, so fields that other writers own are kept; a
 * field given as undefined is removed. The type and schema stay as they are.
 */
export function withMetadataFields(
  metadata: NodeMetadata,
  changes: { readonly [field: string]: unknown; readonly type?: never; readonly schema?: never },
): NodeMetadata {
  const next: Record<string, unknown> = { ...metadata };
  for (const [field, value] of Object.entries(changes)) {
    if (value === undefined) delete next[field];
    else next[field] = value;
  }
  return { ...next, type: metadata.type, schema: metadata.schema };
}

export type NoteEditorKind = 'rich_text' | 'plain_text' | 'todo' | 'gallery';

/** The editor that opens a note of a type: every type outside the known editors opens as plain text. */
export function editorForNodeType(type: unknown): NoteEditorKind {
  switch (type) {
    case 'gallery':
    case 'todo':
    case 'rich_text':
      return type;
    case LEGACY_RICH_TEXT_TYPE:
      return 'rich_text';
    default:
      return 'plain_text';
  }
}

/** The text of a rich or plain note; a missing content or one without a string text opens empty. */
export function readNoteText(content: unknown): string {
  const text = isJsonObject(content) ? content['text'] : undefined;
  return typeof text === 'string' ? text : '';
}

function stringOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

/** A gallery's content, its other fields kept; entries are taken as they are. */
export function readGalleryContent(content: unknown): GalleryContent {
  const record = isJsonObject(content) ? content : {};
  const items = Array.isArray(record['items']) ? (record['items'] as GalleryItem[]) : [];
  return {
    ...record,
    items,
    viewMode: stringOr(record['viewMode'], 'grid'),
    sortBy: stringOr(record['sortBy'], 'manual'),
    sortDirection: stringOr(record['sortDirection'], 'asc'),
  };
}

/** What the note editor host writes for a rich-text note. */
export function richTextContent(text: string): RichTextContent {
  return { text, encrypted: true };
}

/** What the note editor host writes for a plain-text note. */
export function plainTextContent(text: string): PlainTextContent {
  return { text, encrypted: true };
}

/** "manual" when the user reordered the entries by hand. */
export type GalleryOrder = 'kept' | 'manual';

/** What a gallery writes: the record as last read, with its entries replaced and no `encrypted` field. */
export function galleryContentWithItems(
  read: GalleryContent,
  items: readonly GalleryItem[],
  order: GalleryOrder = 'kept',
): GalleryContent {
  return { ...read, items, sortBy: order === 'manual' ? 'manual' : read.sortBy };
}

export interface InitialNodeRecord {
  readonly metadata: NodeMetadata;
  /** Absent for folders, and for notes that open empty. */
  readonly content?: Readonly<Record<string, unknown>>;
}

/** The records a new node of a type starts with (each call gives new objects). */
export function initialNodeRecord(type: NodeType): InitialNodeRecord {
  const metadata: NodeMetadata = { type, schema: FORMAT_IDS[type] };
  switch (type) {
    case 'todo':
      return { metadata, content: { tasks: [] } };
    case 'gallery':
      return { metadata, content: { items: [], viewMode: 'grid' } };
    default:
      return { metadata };
  }
}

/** The metadata of the capture inbox folder at the root of the tree. */
export function inboxFolderMetadata(): NodeMetadata {
  return { ...initialNodeRecord('folder').metadata, purpose: INBOX_FOLDER_PURPOSE };
}
