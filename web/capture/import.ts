// Captures become notes in the Inbox folder. Every node write carries an import receipt in the same transaction,
// and the node id is the capture id, so a run cut short anywhere (a lock, a crash, a lost connection) is simply
// run again: a finished capture is only acknowledged, a files capture resumes its uploads, and a repeated create
// writes nothing. A capture is deleted from the queue only after its note is complete.

import { isJsonObject, QuillmarkAPIError } from '../client';
import {
  FORMAT_IDS,
  type GalleryItem,
  INBOX_FOLDER_PURPOSE,
  inboxFolderMetadata,
  plainTextToHtml,
  type RichClip,
} from '../content';
import { intlLocale } from '../i18n';
import {
  type CreateNodeInput,
  defaultRuntime,
  type EngineRuntime,
  type LocalNode,
  OfflineError,
  type OfflineRepository,
  sameUserId,
  type VaultStore,
} from '../offline';
import type { CaptureBridge } from './bridge';
import { captureErrorCode } from './error-message';
import {
  type CaptureFileEntry,
  type CaptureManifest,
  type FilesCapture,
  isCaptureTime,
  isUuid,
  readCaptureFile,
  type RichCapture,
  type TextCapture,
  validateCaptureManifest,
} from './manifest';

/** Receipt of a capture whose note is complete. */
export const IMPORTED_RECEIPT = 'incoming-share:v1:';
/** Receipt of a files capture whose node exists; its uploads may be unfinished. */
export const STARTED_RECEIPT = 'incoming-share:v2-started:';
/** Captures one call imports at most; the rest wait for the next call. */
export const MAX_CAPTURES_PER_CALL = 100;
export const LABEL_LIMIT = 100;

export type DeferReason = 'waiting' | 'limited' | 'unreadable';

/**
 * A capture that stays queued for a later run: no connection or a passing upload failure ("waiting"), an upload
 * the service refused for the account's limits ("limited"), or a capture that cannot be read back ("unreadable").
 */
export class ImportDeferred extends Error {
  override readonly name = 'ImportDeferred';
  readonly reason: DeferReason;

  constructor(reason: DeferReason, cause?: unknown) {
    super(`capture import deferred: ${reason}`, cause === undefined ? undefined : { cause });
    this.reason = reason;
  }
}

export interface ImportResult {
  imported: number;
  waiting: number;
  limited: number;
  /** Captures skipped because they could not be read; they stay queued. */
  unreadable: number;
  /** The ids of the imported nodes, in order. */
  nodeIds: string[];
}

export interface ImportProgress {
  readonly fileIndex: number;
  readonly fileCount: number;
  readonly percent: number;
}

/** What the import needs of the service for files: the signed-in client's attachments and media preparation. */
export interface CaptureUploader {
  /** Whether the service can be reached now. */
  online(): boolean;
  listAttachmentIds(nodeId: string): Promise<readonly string[]>;
  upload(nodeId: string, file: File, attachmentId: string, onProgress: (percent: number) => void): Promise<void>;
  prepareFile?(file: File): Promise<File>;
  /** A JPEG preview; a video's length in seconds is told to `onDuration`. */
  createThumbnail(file: File, onDuration: (seconds: number) => void): Promise<Blob>;
}

export type ImportStore = Pick<
  VaultStore,
  'getMeta' | 'listNodes' | 'getNode' | 'hasImportReceipt' | 'applyLocalMutation'
>;
export type ImportRepository = Pick<OfflineRepository, 'create' | 'update' | 'ensureRemoteNode'>;
export type CriticalStep = <T>(step: () => Promise<T>) => Promise<T>;

export interface ImportOptions {
  readonly uploader?: CaptureUploader;
  readonly onProgress?: (progress: ImportProgress) => void;
  /** Wraps every step that writes nodes, so that a lock can wait for it. */
  readonly critical?: CriticalStep;
  readonly runtime?: EngineRuntime;
  readonly richClip?: (clip: RichClip) => Promise<string>;
  /** The locale and time zone of quick-note labels; the system's by default. */
  readonly locale?: string;
  readonly timeZone?: string;
}

type Outcome = 'imported' | 'already' | 'inactive';

export const GALLERY_TYPES: ReadonlySet<string> = new Set([
  'image/jpeg',
  'image/png',
  'image/gif',
  'image/webp',
  'image/heic',
  'image/heif',
  'image/avif',
  'video/mp4',
  'video/quicktime',
  'video/webm',
  'video/x-m4v',
]);

const RICH_TEXT_METADATA = { type: 'rich_text', schema: FORMAT_IDS.rich_text } as const;
const PLAIN_TEXT_METADATA = { type: 'plain_text', schema: FORMAT_IDS.plain_text } as const;
const GALLERY_METADATA = { type: 'gallery', schema: FORMAT_IDS.gallery } as const;

// ---- labels and content ------------------------------------------------------------------------------------------

/** At most `limit` UTF-16 code units, never ending in half of a surrogate pair. */
export function cutLabel(text: string, limit = LABEL_LIMIT): string {
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** The text, trimmed, up to its first line break. */
export function firstLine(text: string): string {
  return text.trim().split(/\r?\n/, 1)[0] ?? '';
}

/** "Quick note" with the capture's short date and time in the locale's own formats. */
export function quickNoteLabel(capturedAt: string | undefined, locale: string, timeZone?: string): string {
  const time = capturedAt !== undefined && isCaptureTime(capturedAt) ? new Date(capturedAt) : new Date();
  const when = Number.isNaN(time.getTime()) ? new Date() : time;
  const zone = timeZone === undefined ? {} : { timeZone };
  const date = new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: '2-digit', ...zone }).format(
    when,
  );
  const clock = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', ...zone }).format(when);
  return `Quick note ${date} ${clock}`;
}

export function isGalleryCapture(m: FilesCapture): boolean {
  return m.text.trim() === '' && m.files.every((file) => GALLERY_TYPES.has(file.mimeType));
}

function filesLabel(m: FilesCapture): string {
  const title = m.title.trim();
  if (title !== '') return title;
  const line = cutLabel(firstLine(m.text));
  if (line !== '') return line;
  const [only] = m.files;
  if (m.files.length === 1 && only !== undefined) return cutLabel(only.name);
  const media = m.files.every((file) => GALLERY_TYPES.has(file.mimeType));
  return `${m.files.length} ${media ? 'shared photos and videos' : 'shared files'}`;
}

interface NodeRecord {
  readonly label: string;
  readonly metadata: CreateNodeInput['metadata'];
  readonly content: unknown;
}

interface LabelContext {
  readonly runtime: EngineRuntime;
  readonly locale: string;
  readonly timeZone: string | undefined;
}

export function textNodeRecord(m: TextCapture, context: LabelContext): NodeRecord {
  const title = m.title.trim();
  if (m.kind === 'quick-note')
    return {
      label: title !== '' ? title : quickNoteLabel(m.capturedAt, context.locale, context.timeZone),
      metadata: RICH_TEXT_METADATA,
      content: { text: plainTextToHtml(m.text), encrypted: true },
    };
  const line = cutLabel(firstLine(m.text));
  return {
    label: title !== '' ? title : line !== '' ? line : context.runtime.message('incomingShare.sharedNoteFallback'),
    metadata: PLAIN_TEXT_METADATA,
    content: { text: m.text },
  };
}

export function richNodeRecord(m: RichCapture, renderedHtml: string, context: LabelContext): NodeRecord {
  const title = m.title.trim();
  const line = cutLabel(firstLine(m.text).trim());
  return {
    label: title !== '' ? title : line !== '' ? line : quickNoteLabel(m.capturedAt, context.locale, context.timeZone),
    metadata: RICH_TEXT_METADATA,
    content: { text: renderedHtml.trim() !== '' ? renderedHtml : plainTextToHtml(m.text), encrypted: true },
  };
}

export function filesNodeRecord(m: FilesCapture): NodeRecord {
  return isGalleryCapture(m)
    ? { label: filesLabel(m), metadata: GALLERY_METADATA, content: { items: [] } }
    : { label: filesLabel(m), metadata: PLAIN_TEXT_METADATA, content: { text: m.text } };
}

// ---- the Inbox -------------------------------------------------------------------------------------------------

export interface InboxLookup {
  readonly inbox: LocalNode;
  readonly nodes: readonly LocalNode[];
}

function isInbox(node: LocalNode, userId: string): boolean {
  return (
    sameUserId(node.ownerUserId, userId) &&
    (node.shareId === undefined || node.shareId === null || node.shareId === '') &&
    node.parentNodeId === null &&
    node.metadata['type'] === 'folder' &&
    node.metadata['purpose'] === INBOX_FOLDER_PURPOSE &&
    node.metadata['extraProtected'] !== true
  );
}

async function findOrCreateInbox(
  store: ImportStore,
  repository: ImportRepository,
  userId: string,
): Promise<InboxLookup> {
  const nodes = await store.listNodes();
  const found = nodes.find((node) => isInbox(node, userId));
  if (found !== undefined) return { inbox: found, nodes };
  const position = nodes.filter((node) => node.parentNodeId === null && sameUserId(node.ownerUserId, userId)).length;
  const created = await repository.create({
    label: 'Inbox',
    parentNodeId: null,
    metadata: inboxFolderMetadata(),
    position,
  });
  const inbox = await store.getNode(created.nodeId);
  if (inbox === null) throw new Error('the new Inbox folder is missing from the local store');
  return { inbox, nodes };
}

// One chain for the whole page: two runs, or a run and anything else that asks, never make two Inboxes.
let inboxChain: Promise<unknown> = Promise.resolve();

/** The user's Inbox folder, made when there is none, with the nodes listed to find it. */
export function ensureInbox(store: ImportStore, repository: ImportRepository, userId: string): Promise<InboxLookup> {
  const lookup = inboxChain.then(() => findOrCreateInbox(store, repository, userId));
  inboxChain = lookup.catch(() => undefined);
  return lookup;
}

function childCount(nodes: readonly LocalNode[], parentId: string): number {
  return nodes.filter((node) => node.parentNodeId === parentId).length;
}

// ---- one run ---------------------------------------------------------------------------------------------------

interface RunContext extends LabelContext {
  readonly bridge: CaptureBridge;
  readonly store: ImportStore;
  readonly repository: ImportRepository;
  readonly active: () => boolean;
  readonly userId: string;
  readonly critical: CriticalStep;
  readonly options: ImportOptions;
}

const UNREADABLE_CODES: ReadonlySet<string> = new Set(['CAPTURE_UNREADABLE']);

// A capture whose stored file does not read back is skipped, not the whole queue behind it.
async function readFile(context: RunContext, m: CaptureManifest, entry: CaptureFileEntry): Promise<File> {
  try {
    return await readCaptureFile(context.bridge, m, entry, context.runtime);
  } catch (error: unknown) {
    const unreadable =
      (error instanceof OfflineError && error.code === 'incomingShare.readFailed') ||
      (error instanceof Error && error.message === 'Invalid base64') ||
      UNREADABLE_CODES.has(captureErrorCode(error));
    if (unreadable) throw new ImportDeferred('unreadable', error);
    throw error;
  }
}

/** The step's failure as a deferral: refused for the account's limits, or worth another try later. */
async function guarded<T>(step: () => Promise<T>): Promise<T> {
  try {
    return await step();
  } catch (error: unknown) {
    const limited = error instanceof QuillmarkAPIError && (error.statusCode === 403 || error.statusCode === 413);
    throw new ImportDeferred(limited ? 'limited' : 'waiting', error);
  }
}

async function createInInbox(
  context: RunContext,
  m: CaptureManifest,
  record: NodeRecord,
  receipt: string,
): Promise<boolean> {
  return context.critical(async () => {
    if (!context.active()) return false;
    const { inbox, nodes } = await ensureInbox(context.store, context.repository, context.userId);
    if (!context.active()) return false;
    await context.repository.create(
      {
        nodeId: m.id,
        label: record.label,
        metadata: record.metadata,
        content: record.content,
        parentNodeId: inbox.nodeId,
        position: childCount(nodes, inbox.nodeId),
      },
      receipt,
    );
    return true;
  });
}

async function importText(context: RunContext, m: TextCapture | RichCapture): Promise<Outcome> {
  const receipt = IMPORTED_RECEIPT + m.id;
  if (await context.store.hasImportReceipt(receipt)) return 'already';
  let record: NodeRecord;
  if (m.version === 1) {
    record = textNodeRecord(m, context);
  } else {
    let rendered = '';
    const render = context.options.richClip;
    if (m.html !== undefined && render !== undefined) {
      const images: File[] = [];
      for (const entry of m.images) {
        if (!context.active()) return 'inactive';
        images.push(await readFile(context, m, entry));
      }
      if (!context.active()) return 'inactive';
      rendered = await render({ html: m.html, images });
    }
    record = richNodeRecord(m, rendered, context);
  }
  return (await createInInbox(context, m, record, receipt)) ? 'imported' : 'inactive';
}

function galleryItems(
  m: FilesCapture,
  present: ReadonlySet<string>,
  durations: ReadonlyMap<string, number>,
  current: unknown,
): unknown {
  const base = isJsonObject(current) ? current : {};
  const now = new Date().toISOString();
  const ids = new Set(m.files.map((file) => file.fileId.toLowerCase()));
  const fresh: GalleryItem[] = m.files.map((file) => {
    const id = file.fileId.toLowerCase();
    const thumbnail = file.thumbnailId.toLowerCase();
    const duration = durations.get(id);
    return {
      attachmentId: id,
      ...(present.has(thumbnail) ? { thumbnailAttachmentId: thumbnail } : {}),
      uploadedAt: now,
      ...(duration !== undefined ? { durationSeconds: duration } : {}),
    };
  });
  const earlier: readonly unknown[] = Array.isArray(base['items']) ? base['items'] : [];
  const kept = earlier.filter((item) => {
    const id = isJsonObject(item) ? item['attachmentId'] : undefined;
    return !(typeof id === 'string' && ids.has(id.toLowerCase()));
  });
  return { ...base, items: [...fresh, ...kept] };
}

function parsedContent(node: LocalNode): unknown {
  if (node.contentJson === null) return undefined;
  try {
    const content: unknown = JSON.parse(node.contentJson);
    return content;
  } catch {
    return undefined;
  }
}

async function finishFiles(
  context: RunContext,
  m: FilesCapture,
  gallery: boolean,
  nodeGone: boolean,
  present: ReadonlySet<string>,
  durations: ReadonlyMap<string, number>,
): Promise<Outcome> {
  const receipt = IMPORTED_RECEIPT + m.id;
  return context.critical(async (): Promise<Outcome> => {
    if (!context.active()) return 'inactive';
    const node = gallery ? await context.store.getNode(m.id) : null;
    if (!gallery || node === null || node.deletedLocally) {
      await context.store.applyLocalMutation({ importReceipt: receipt });
      return nodeGone || gallery ? 'already' : 'imported';
    }
    await context.repository.update(
      m.id,
      { content: galleryItems(m, present, durations, parsedContent(node)) },
      receipt,
    );
    return 'imported';
  });
}

async function importFiles(context: RunContext, m: FilesCapture): Promise<Outcome> {
  const { store, options } = context;
  if (await store.hasImportReceipt(IMPORTED_RECEIPT + m.id)) return 'already';
  const uploader = options.uploader;
  const online = () => uploader !== undefined && uploader.online();
  const gallery = isGalleryCapture(m);
  const noUploads = new Set<string>();
  if (await store.hasImportReceipt(STARTED_RECEIPT + m.id)) {
    const node = await store.getNode(m.id);
    // The user deleted the note while its files were on their way: the capture ends without it.
    if (node === null || node.deletedLocally) return finishFiles(context, m, gallery, true, noUploads, new Map());
  } else {
    if (!online()) throw new ImportDeferred('waiting');
    if (!(await createInInbox(context, m, filesNodeRecord(m), STARTED_RECEIPT + m.id))) return 'inactive';
  }
  if (!online() || uploader === undefined) throw new ImportDeferred('waiting');

  const present = new Set(
    await guarded(async () => {
      await context.repository.ensureRemoteNode(m.id);
      return (await uploader.listAttachmentIds(m.id)).map((id) => id.toLowerCase());
    }),
  );
  const durations = new Map<string, number>();
  const fileCount = m.files.length;
  for (const [fileIndex, entry] of m.files.entries()) {
    const fileId = entry.fileId.toLowerCase();
    const thumbnailId = entry.thumbnailId.toLowerCase();
    const needsFile = !present.has(fileId);
    const needsThumbnail = gallery && GALLERY_TYPES.has(entry.mimeType) && !present.has(thumbnailId);
    if (!needsFile && !needsThumbnail) continue;
    if (!context.active()) return 'inactive';
    const report = (percent: number) => options.onProgress?.({ fileIndex, fileCount, percent });
    report(0);
    let file = await readFile(context, m, entry);
    if (!context.active()) return 'inactive';
    if (uploader.prepareFile !== undefined) file = await uploader.prepareFile(file);
    if (needsFile) {
      await guarded(() =>
        uploader.upload(m.id, file, fileId, (percent) => report(needsThumbnail ? percent * 0.9 : percent)),
      );
      present.add(fileId);
    }
    if (needsThumbnail) {
      const thumbnail = await uploader
        .createThumbnail(file, (seconds) => durations.set(fileId, seconds))
        .catch(() => null);
      if (thumbnail !== null) {
        const named = new File([thumbnail], `thumb-${fileId}.jpg`, { type: 'image/jpeg' });
        await guarded(() => uploader.upload(m.id, named, thumbnailId, (percent) => report(90 + percent / 10)));
        present.add(thumbnailId);
      }
    }
    report(100);
  }
  return finishFiles(context, m, gallery, false, present, durations);
}

/** The id a failed `capture_next` names when one capture, not the queue, could not be opened. */
function unreadableCaptureId(error: unknown): string | null {
  const text = error instanceof Error ? error.message : String(error);
  if (captureErrorCode(text) !== 'CAPTURE_UNREADABLE') return null;
  const id = text.slice(text.indexOf(':') + 1).trim();
  return isUuid(id) ? id.toLowerCase() : null;
}

function manifestId(value: unknown): string | null {
  const id = isJsonObject(value) ? value['id'] : undefined;
  return isUuid(id) ? id : null;
}

/**
 * Imports up to 100 queued captures into the user's Inbox and acknowledges each finished one. Captures that
 * must wait (no connection, account limits) or cannot be read are left queued and stepped over; a failure of
 * the queue itself ends the call with its error.
 */
export async function importCaptures(
  bridge: CaptureBridge,
  store: ImportStore,
  repository: ImportRepository,
  active: () => boolean,
  options: ImportOptions = {},
): Promise<ImportResult> {
  const result: ImportResult = { imported: 0, waiting: 0, limited: 0, unreadable: 0, nodeIds: [] };
  const userId = (await store.getMeta()).userId;
  if (userId === null || !active()) return result;
  const runtime = options.runtime ?? defaultRuntime;
  const context: RunContext = {
    bridge,
    store,
    repository,
    active,
    userId,
    runtime,
    critical: options.critical ?? ((step) => step()),
    options,
    locale: options.locale ?? intlLocale(),
    timeZone: options.timeZone,
  };
  await bridge.prepare({ userId });
  let after: string | undefined;
  for (let pass = 0; pass < MAX_CAPTURES_PER_CALL && active(); pass += 1) {
    let reply: unknown;
    try {
      reply = await bridge.next(after === undefined ? { userId } : { userId, after });
    } catch (error: unknown) {
      const id = unreadableCaptureId(error);
      if (id === null) throw error;
      result.unreadable += 1;
      after = id;
      continue;
    }
    const capture = isJsonObject(reply) ? reply['capture'] : null;
    if (capture === null || capture === undefined || !active()) break;
    let m: CaptureManifest;
    try {
      m = validateCaptureManifest(capture, userId, runtime);
    } catch (error: unknown) {
      const id = manifestId(capture);
      if (id === null) throw error;
      result.unreadable += 1;
      after = id;
      continue;
    }
    let outcome: Outcome;
    try {
      outcome = m.version === 2 ? await importFiles(context, m) : await importText(context, m);
    } catch (error: unknown) {
      if (!(error instanceof ImportDeferred)) throw error;
      result[error.reason] += 1;
      after = m.id;
      continue;
    }
    if (outcome === 'inactive') break;
    if (outcome === 'imported') {
      result.imported += 1;
      result.nodeIds.push(m.id);
    }
    await bridge.acknowledge({ userId, id: m.id });
  }
  return result;
}
