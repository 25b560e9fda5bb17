// The state and effects of a gallery: previews from the offline caches and the service, the items' records,
// changes to the items saved one after another, uploads two at a time with generated previews, downloads,
// renames and deletions with the clean-up of attachments that left the gallery.
import type {
  AttachmentFile,
  AttachmentMetadata,
  AttachmentRecord,
  PercentCallback,
  StreamingPlaybackInfo,
} from '../../client';
import type { CachedAttachment, GalleryThumbnail, MediaKind } from '../../offline';
import { createStore, type Store } from '../../state';
import type { GalleryContent, GalleryItem } from '../formats/node-formats';
import type { SaveFile } from '../attachments/attachments-panel-controller';
import {
  type AttachmentCache,
  failureText,
  getSavedAttachmentBlob,
  type ListedAttachment,
  saveAttachmentToCache,
  syncCachedAttachmentList,
  uploadKey,
} from './attachment-cache';
import { type CleanupClient, outboxHasNode, queueAttachmentCleanup, runAttachmentCleanup } from './attachment-cleanup';

export const PREVIEW_GROUP_SIZE = 8;
export const UPLOADS_AT_ONCE = 2;

export interface GalleryAttachmentsApi {
  listAttachments(nodeId: string): Promise<AttachmentRecord[]>;
  decryptAttachmentMetadataAsync(record: AttachmentRecord, nodeId: string): Promise<AttachmentMetadata>;
  uploadAttachment(nodeId: string, file: AttachmentFile, onProgress?: PercentCallback): Promise<AttachmentRecord>;
  downloadAttachmentWithRecord(nodeId: string, record: AttachmentRecord, onProgress?: PercentCallback): Promise<Blob>;
  getStreamingPlaybackInfo(nodeId: string, record: AttachmentRecord): Promise<StreamingPlaybackInfo | null>;
  updateAttachmentFilename(nodeId: string, attachmentId: string, filename: string): Promise<AttachmentRecord>;
  deleteAttachment(nodeId: string, attachmentId: string): Promise<void>;
}

export interface GalleryClient extends CleanupClient {
  readonly attachments: GalleryAttachmentsApi;
}

export interface GalleryRepository extends AttachmentCache {
  getGalleryThumbnails(nodeId: string, attachmentIds: readonly string[]): Promise<GalleryThumbnail[]>;
  putGalleryThumbnail(thumbnail: GalleryThumbnail): Promise<void>;
  deleteGalleryThumbnail(attachmentId: string): Promise<void>;
  update(nodeId: string, patch: { readonly content: unknown }): Promise<unknown>;
  ensureRemoteNode(nodeId: string): Promise<void>;
  listOutbox(): Promise<readonly { readonly nodeId: string; readonly opType?: string }[]>;
}

/** Media preparation, passed in so that tests can script it. */
export interface GalleryMedia {
  isVideoFile(file: { readonly name: string; readonly type: string }): boolean;
  fixVideoFileType(file: File): File;
  prepareVideoFile(file: File): Promise<File>;
  createVideoPoster(file: Blob, options: { onDuration?: (seconds: number) => void }): Promise<Blob>;
  createImageThumbnail(file: Blob): Promise<Blob>;
}

export interface UploadTile {
  readonly key: string;
  readonly name: string;
  readonly percent: number;
  readonly error: string | null;
  /** Uploaded but not added to the gallery: Retry adds it again, Discard deletes it. */
  readonly item?: GalleryItem;
}

export interface GalleryState {
  readonly items: readonly GalleryItem[];
  readonly listError: string | null;
  /** By attachment id; null while offline or not loaded yet. */
  readonly records: ReadonlyMap<string, ListedAttachment> | null;
  /** Picture URLs by preview id. */
  readonly pictures: ReadonlyMap<string, string>;
  /** Media kinds learnt from the thumbnail cache, by preview id. */
  readonly previewKinds: ReadonlyMap<string, MediaKind>;
  readonly cached: ReadonlyMap<string, CachedAttachment>;
  readonly cachePassDone: boolean;
  /** By item attachment id. */
  readonly tileErrors: ReadonlyMap<string, string>;
  readonly uploads: readonly UploadTile[];
  readonly downloading: string | null;
  readonly downloadError: string | null;
  readonly confirming: string | null;
  readonly deleting: boolean;
  readonly deleteError: string | null;
  readonly durations: ReadonlyMap<string, number>;
}

type Update = (state: GalleryState) => GalleryState;

export const initialGalleryState: GalleryState = {
  items: [],
  listError: null,
  records: null,
  pictures: new Map(),
  previewKinds: new Map(),
  cached: new Map(),
  cachePassDone: false,
  tileErrors: new Map(),
  uploads: [],
  downloading: null,
  downloadError: null,
  confirming: null,
  deleting: false,
  deleteError: null,
  durations: new Map(),
};

export function previewIdOf(item: GalleryItem): string {
  return typeof item.thumbnailAttachmentId === 'string' && item.thumbnailAttachmentId !== ''
    ? item.thumbnailAttachmentId
    : item.attachmentId;
}

function kindOfType(type: string): MediaKind {
  return type.startsWith('video/') ? 'video' : 'image';
}

/** "video" or "image" from what is known of the item; null when nothing is. */
export function mediaKindOf(state: GalleryState, item: GalleryItem): MediaKind | null {
  const type =
    state.records?.get(item.attachmentId)?.metadata.mimeType ?? state.cached.get(item.attachmentId)?.mimeType;
  if (type !== undefined && type !== '') return kindOfType(type);
  return state.previewKinds.get(previewIdOf(item)) ?? null;
}

export function hasValidDuration(item: GalleryItem): boolean {
  return typeof item.durationSeconds === 'number' && Number.isFinite(item.durationSeconds) && item.durationSeconds > 0;
}

/** A moves to where B is among the others, so it lands just before B whichever way it moved. */
export function moveBefore(items: readonly GalleryItem[], moved: string, target: string): GalleryItem[] {
  const item = items.find((entry) => entry.attachmentId === moved);
  if (item === undefined) return [...items];
  const rest = items.filter((entry) => entry.attachmentId !== moved);
  const index = rest.findIndex((entry) => entry.attachmentId === target);
  rest.splice(index === -1 ? rest.length : index, 0, item);
  return rest;
}

function sameItems(a: readonly GalleryItem[], b: readonly GalleryItem[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

function withEntry<K, V>(map: ReadonlyMap<K, V>, key: K, value: V): Map<K, V> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

export interface GalleryPorts {
  readonly nodeId: string;
  readonly content: GalleryContent;
  readonly client: () => GalleryClient | null;
  readonly repository: GalleryRepository;
  readonly signedIn: () => boolean;
  readonly mayChange: () => boolean;
  readonly media: GalleryMedia;
  readonly saveFile: () => SaveFile | undefined;
  readonly translate: (key: string, values?: Record<string, unknown>) => string;
  readonly createObjectUrl?: (blob: Blob) => string;
  readonly revokeObjectUrl?: (url: string) => void;
  readonly now?: () => Date;
}

export interface GalleryController {
  readonly store: Store<GalleryState, Update>;
  /** Reads the caches, then (signed in) the records; runs the pending clean-up. */
  start(): Promise<void>;
  /** Releases every picture; later results are dropped. */
  dispose(): void;
  /** Resolves when every change asked for so far has been saved or has failed. */
  settled(): Promise<void>;
  reorder(moved: string, target: string): Promise<void>;
  askDelete(attachmentId: string | null): void;
  confirmDelete(): Promise<void>;
  upload(files: readonly File[]): void;
  retryUpload(key: string): Promise<void>;
  discardUpload(key: string): void;
  download(item: GalleryItem): Promise<void>;
  rename(attachmentId: string, name: string): Promise<void>;
  learnDuration(attachmentId: string, seconds: number): void;
  savedBlob(attachmentId: string): Promise<Blob | null>;
  photoDownloaded(attachmentId: string, blob: Blob): Promise<void>;
}

export function createGalleryController(ports: GalleryPorts): GalleryController {
  const store = createStore<GalleryState, Update>((state, update) => update(state), {
    ...initialGalleryState,
    items: ports.content.items,
  });
  const createUrl = ports.createObjectUrl ?? ((blob: Blob) => URL.createObjectURL(blob));
  const revokeUrl = ports.revokeObjectUrl ?? ((url: string) => URL.revokeObjectURL(url));
  const now = ports.now ?? (() => new Date());
  const { nodeId, repository } = ports;
  const update = (change: Update) => {
    if (!disposed) store.apply(change);
  };
  const state = () => store.getSnapshot();
  let disposed = false;
  let lastSaved: GalleryContent = ports.content;
  let chain: Promise<void> = Promise.resolve();
  let cachePass: Promise<void> = Promise.resolve();
  const durationSteps = new Set<string>();
  const uploadFiles = new Map<string, File>();
  const waiting: Array<() => void> = [];
  let running = 0;

  function showPicture(previewId: string, blob: Blob) {
    if (disposed || state().pictures.has(previewId)) return;
    const url = createUrl(blob);
    update((s) => ({ ...s, pictures: withEntry(s.pictures, previewId, url) }));
  }

  /** One change of the items, run after every change before it, from the items as last saved. */
  function saveStep(
    compute: (items: readonly GalleryItem[]) => readonly GalleryItem[],
    extra?: Record<string, unknown>,
  ) {
    const run = chain.then(async () => {
      const items = compute(lastSaved.items);
      if (sameItems(items, lastSaved.items) && extra === undefined) return;
      const content: GalleryContent = { ...lastSaved, ...extra, items };
      await repository.update(nodeId, { content });
      lastSaved = content;
      update((s) => ({ ...s, items }));
    });
    chain = run.catch(() => undefined);
    return run;
  }

  function runCleanup() {
    const client = ports.client();
    if (client === null || !ports.signedIn()) return;
    void runAttachmentCleanup(client, nodeId, { hasPendingChanges: outboxHasNode(repository) }).catch(() => undefined);
  }

  async function readCaches() {
    const items = state().items;
    const ids = [...new Set(items.map(previewIdOf))];
    const found = new Set<string>();
    for (let start = 0; start < ids.length; start += PREVIEW_GROUP_SIZE) {
      const group = ids.slice(start, start + PREVIEW_GROUP_SIZE);
      const thumbnails = await repository.getGalleryThumbnails(nodeId, group).catch(() => []);
      for (const thumbnail of thumbnails) {
        found.add(thumbnail.attachmentId);
        // Bytes read from the host lie over a plain ArrayBuffer; the DOM's typing takes only such views as Blob parts.
        showPicture(
          thumbnail.attachmentId,
          new Blob([thumbnail.bytes as Uint8Array<ArrayBuffer>], { type: thumbnail.mimeType }),
        );
        update((s) => ({ ...s, previewKinds: withEntry(s.previewKinds, thumbnail.attachmentId, thumbnail.mediaKind) }));
      }
    }
    const cached = await repository.listCachedAttachments(nodeId).catch(() => []);
    update((s) => ({ ...s, cached: new Map(cached.map((entry) => [entry.attachmentId, entry])) }));
    for (const item of items) {
      const previewId = previewIdOf(item);
      if (found.has(previewId) || disposed) continue;
      const entry = cached.find((candidate) => candidate.attachmentId === item.attachmentId);
      if (entry === undefined || !entry.hasBytes || entry.mimeType.startsWith('video/')) continue;
      const blob = await getSavedAttachmentBlob(repository, nodeId, item.attachmentId);
      if (blob === null) continue;
      try {
        const thumbnail = await ports.media.createImageThumbnail(blob);
        showPicture(previewId, thumbnail);
        await storeThumbnail(previewId, 'image', thumbnail);
      } catch {
        // No preview from the saved file: the service's copy may still give one.
      }
    }
    update((s) => ({ ...s, cachePassDone: true }));
  }

  async function storeThumbnail(attachmentId: string, mediaKind: MediaKind, blob: Blob) {
    try {
      const at = now().toISOString();
      await repository.putGalleryThumbnail({
        attachmentId,
        nodeId,
        mediaKind,
        mimeType: blob.type !== '' ? blob.type : 'image/jpeg',
        bytes: new Uint8Array(await blob.arrayBuffer()),
        cachedAt: at,
        lastAccessedAt: at,
      });
    } catch {
      // Best effort: the preview is downloaded again next time.
    }
  }

  /** The gallery's create still waits in the outbox: the service knows no such node yet, nor attachments of it. */
  async function createWaiting(): Promise<boolean> {
    try {
      return (await repository.listOutbox()).some((op) => op.nodeId === nodeId && op.opType === 'create');
    } catch {
      return false;
    }
  }

  async function loadRecords(client: GalleryClient) {
    let listed: ListedAttachment[];
    try {
      // Asked before the sync sends the create, the service would answer that the node is not found.
      const records = (await createWaiting()) ? [] : await client.attachments.listAttachments(nodeId);
      listed = await Promise.all(
        records.map(async (record) => ({
          record,
          metadata: await client.attachments.decryptAttachmentMetadataAsync(record, nodeId),
        })),
      );
    } catch (error: unknown) {
      update((s) => ({ ...s, listError: failureText(error) ?? ports.translate('gallery.loadListFailed') }));
      return;
    }
    update((s) => ({ ...s, records: new Map(listed.map((entry) => [entry.record.attachmentId, entry])) }));
    await cachePass;
    if (disposed) return;
    await syncCachedAttachmentList(repository, nodeId, listed);
    const cached = await repository.listCachedAttachments(nodeId).catch(() => []);
    update((s) => ({ ...s, cached: new Map(cached.map((entry) => [entry.attachmentId, entry])) }));
    await Promise.all(state().items.map((item) => downloadPreview(client, item)));
  }

  async function downloadPreview(client: GalleryClient, item: GalleryItem) {
    const s = state();
    const records = s.records;
    if (records === null) return;
    const own = records.get(item.attachmentId);
    const thumb = typeof item.thumbnailAttachmentId === 'string' ? records.get(item.thumbnailAttachmentId) : undefined;
    const source = thumb ?? own;
    if (source === undefined) return;
    const isVideo = own !== undefined && kindOfType(own.metadata.mimeType) === 'video';
    if (thumb === undefined && isVideo) return;
    const previewId = source.record.attachmentId;
    if (s.pictures.has(previewId) || s.tileErrors.has(item.attachmentId)) return;
    try {
      const blob = await client.attachments.downloadAttachmentWithRecord(nodeId, source.record);
      if (disposed) return;
      showPicture(previewId, blob);
      if (thumb !== undefined) {
        await storeThumbnail(previewId, isVideo ? 'video' : 'image', blob);
      } else {
        await saveAttachmentToCache(repository, nodeId, { attachmentId: previewId, ...source.metadata }, blob);
        try {
          await storeThumbnail(previewId, 'image', await ports.media.createImageThumbnail(blob));
        } catch {
          // The full picture is shown; only the stored preview is missing.
        }
      }
    } catch (error: unknown) {
      update((st) => ({
        ...st,
        tileErrors: withEntry(
          st.tileErrors,
          item.attachmentId,
          failureText(error) ?? ports.translate('gallery.loadPhotoFailed'),
        ),
      }));
    }
  }

  function setUpload(key: string, change: (tile: UploadTile) => UploadTile | null) {
    update((s) => ({
      ...s,
      uploads: s.uploads.flatMap((tile) => {
        if (tile.key !== key) return [tile];
        const next = change(tile);
        return next === null ? [] : [next];
      }),
    }));
  }

  async function addUploadedItem(key: string, item: GalleryItem) {
    try {
      await saveStep((items) =>
        items.some((entry) => entry.attachmentId === item.attachmentId) ? items : [...items, item],
      );
      uploadFiles.delete(key);
      setUpload(key, () => null);
    } catch (error: unknown) {
      const message = failureText(error) ?? ports.translate('gallery.saveFailed');
      setUpload(key, (tile) => ({ ...tile, item, error: ports.translate('gallery.uploadedNotSaved', { message }) }));
    }
  }

  async function uploadOne(key: string, chosen: File) {
    const client = ports.client();
    try {
      if (client === null) throw new Error(ports.translate('gallery.emptySignIn'));
      await repository.ensureRemoteNode(nodeId);
      const video = ports.media.isVideoFile(chosen);
      const file = video ? await ports.media.prepareVideoFile(ports.media.fixVideoFileType(chosen)) : chosen;
      let preview: Blob | null = null;
      let duration: number | undefined;
      if (video) {
        preview = await ports.media
          .createVideoPoster(file, { onDuration: (seconds) => (duration = seconds) })
          .catch(() => null);
      } else {
        preview = await ports.media.createImageThumbnail(file);
      }
      const progress = (base: number) => (percent: number) =>
        setUpload(key, (tile) => ({ ...tile, percent: base + percent / 2 }));
      const record = await client.attachments.uploadAttachment(nodeId, file, progress(0));
      const metadata = {
        filename: file.name,
        mimeType: file.type !== '' ? file.type : 'application/octet-stream',
        size: file.size,
      };
      let previewEntry: ListedAttachment | null = null;
      if (preview !== null) {
        const name = `thumb-${record.attachmentId}.jpg`;
        try {
          const previewRecord = await client.attachments.uploadAttachment(
            nodeId,
            { name, type: 'image/jpeg', data: preview },
            progress(50),
          );
          previewEntry = {
            record: previewRecord,
            metadata: { filename: name, mimeType: 'image/jpeg', size: preview.size },
          };
        } catch {
          // The item goes on without a preview; its full picture stands in later.
        }
      }
      update((s) => {
        const records = new Map(s.records ?? []);
        records.set(record.attachmentId, { record, metadata });
        if (previewEntry !== null) records.set(previewEntry.record.attachmentId, previewEntry);
        return { ...s, records };
      });
      if (previewEntry !== null && preview !== null) {
        showPicture(previewEntry.record.attachmentId, preview);
        await storeThumbnail(previewEntry.record.attachmentId, video ? 'video' : 'image', preview);
      }
      if (!video) {
        await saveAttachmentToCache(
          repository,
          nodeId,
          { attachmentId: record.attachmentId, ...metadata, mimeType: file.type !== '' ? file.type : 'image/jpeg' },
          file,
        );
      }
      const item: GalleryItem = {
        attachmentId: record.attachmentId,
        ...(previewEntry !== null ? { thumbnailAttachmentId: previewEntry.record.attachmentId } : {}),
        uploadedAt: now().toISOString(),
        ...(duration !== undefined && Number.isFinite(duration) && duration > 0 ? { durationSeconds: duration } : {}),
      };
      await addUploadedItem(key, item);
    } catch (error: unknown) {
      setUpload(key, (tile) => ({ ...tile, error: failureText(error) ?? ports.translate('gallery.saveFailed') }));
    }
  }

  async function withUploadPlace(work: () => Promise<void>) {
    if (running >= UPLOADS_AT_ONCE) await new Promise<void>((resolve) => waiting.push(resolve));
    else running += 1;
    try {
      await work();
    } finally {
      const next = waiting.shift();
      if (next !== undefined) next();
      else running -= 1;
    }
  }

  async function bytesForDownload(item: GalleryItem): Promise<{ blob: Blob; name: string }> {
    const s = state();
    const listed = s.records?.get(item.attachmentId);
    const name = listed?.metadata.filename ?? s.cached.get(item.attachmentId)?.filename ?? 'photo';
    const saved = await getSavedAttachmentBlob(repository, nodeId, item.attachmentId);
    if (saved !== null) return { blob: saved, name };
    const client = ports.client();
    if (listed === undefined || client === null)
      throw new Error(ports.translate(ports.signedIn() ? 'gallery.downloadMissingMeta' : 'gallery.downloadNotSaved'));
    const blob = await client.attachments.downloadAttachmentWithRecord(nodeId, listed.record);
    if (kindOfType(listed.metadata.mimeType) !== 'video')
      await saveAttachmentToCache(repository, nodeId, { attachmentId: item.attachmentId, ...listed.metadata }, blob);
    return { blob, name };
  }

  return {
    store,

    async start() {
      cachePass = readCaches();
      const client = ports.client();
      const signedIn = ports.signedIn() && client !== null;
      if (signedIn) runCleanup();
      await Promise.all([cachePass, signedIn ? loadRecords(client) : Promise.resolve()]);
    },

    dispose() {
      if (disposed) return;
      for (const url of state().pictures.values()) revokeUrl(url);
      store.apply((s) => ({ ...s, pictures: new Map() }));
      disposed = true;
    },

    settled: () => chain,

    async reorder(moved, target) {
      if (moved === target) return;
      update((s) => ({ ...s, items: moveBefore(s.items, moved, target) }));
      try {
        await saveStep((items) => moveBefore(items, moved, target), { sortBy: 'manual' });
      } catch {
        update((s) => ({ ...s, items: lastSaved.items }));
      }
    },

    askDelete(attachmentId) {
      update((s) => ({ ...s, confirming: attachmentId, deleting: false, deleteError: null }));
    },

    async confirmDelete() {
      const target = state().confirming;
      if (target === null) return;
      const item = state().items.find((entry) => entry.attachmentId === target);
      update((s) => ({ ...s, deleting: true, deleteError: null }));
      try {
        await saveStep((items) => items.filter((entry) => entry.attachmentId !== target));
      } catch (error: unknown) {
        update((s) => ({
          ...s,
          deleting: false,
          deleteError: failureText(error) ?? ports.translate('gallery.deleteFailed'),
        }));
        return;
      }
      update((s) => ({ ...s, confirming: null, deleting: false }));
      const ids = [target, item?.thumbnailAttachmentId].filter(
        (id): id is string => typeof id === 'string' && id !== '',
      );
      queueAttachmentCleanup(nodeId, ids);
      for (const id of ids) {
        await repository.deleteGalleryThumbnail(id).catch(() => undefined);
        await repository.deleteCachedAttachment(id).catch(() => undefined);
      }
      runCleanup();
    },

    upload(files) {
      for (const file of files) {
        const key = uploadKey(file);
        uploadFiles.set(key, file);
        update((s) => ({ ...s, uploads: [...s.uploads, { key, name: file.name, percent: 0, error: null }] }));
        void withUploadPlace(() => uploadOne(key, file));
      }
    },

    async retryUpload(key) {
      const tile = state().uploads.find((entry) => entry.key === key);
      if (tile?.item === undefined) return;
      setUpload(key, (current) => ({ ...current, error: null }));
      await addUploadedItem(key, tile.item);
    },

    discardUpload(key) {
      const tile = state().uploads.find((entry) => entry.key === key);
      uploadFiles.delete(key);
      setUpload(key, () => null);
      if (tile?.item === undefined) return;
      queueAttachmentCleanup(nodeId, [tile.item.attachmentId, tile.item.thumbnailAttachmentId]);
      runCleanup();
    },

    async download(item) {
      update((s) => ({ ...s, downloading: item.attachmentId, downloadError: null }));
      try {
        const { blob, name } = await bytesForDownload(item);
        const saveFile = ports.saveFile();
        if (saveFile === undefined) throw new Error(ports.translate('gallery.downloadFailed'));
        await saveFile(name, blob);
        update((s) => ({ ...s, downloading: null }));
      } catch (error: unknown) {
        update((s) => ({
          ...s,
          downloading: null,
          downloadError: failureText(error) ?? ports.translate('gallery.downloadFailed'),
        }));
      }
    },

    async rename(attachmentId, name) {
      const client = ports.client();
      const trimmed = name.trim();
      if (client === null || trimmed === '') return;
      await client.attachments.updateAttachmentFilename(nodeId, attachmentId, trimmed);
      update((s) => {
        const listed = s.records?.get(attachmentId);
        if (s.records === null || listed === undefined) return s;
        return {
          ...s,
          records: withEntry(s.records, attachmentId, {
            ...listed,
            metadata: { ...listed.metadata, filename: trimmed },
          }),
        };
      });
    },

    learnDuration(attachmentId, seconds) {
      if (!Number.isFinite(seconds) || seconds <= 0) return;
      update((s) => ({ ...s, durations: withEntry(s.durations, attachmentId, seconds) }));
      const item = state().items.find((entry) => entry.attachmentId === attachmentId);
      if (item === undefined || hasValidDuration(item) || !ports.mayChange() || durationSteps.has(attachmentId)) return;
      durationSteps.add(attachmentId);
      void saveStep((items) =>
        items.map((entry) =>
          entry.attachmentId === attachmentId && !hasValidDuration(entry)
            ? { ...entry, durationSeconds: seconds }
            : entry,
        ),
      )
        .catch(() => undefined)
        .finally(() => durationSteps.delete(attachmentId));
    },

    savedBlob: (attachmentId) => getSavedAttachmentBlob(repository, nodeId, attachmentId),

    async photoDownloaded(attachmentId, blob) {
      const listed = state().records?.get(attachmentId);
      if (listed !== undefined)
        await saveAttachmentToCache(repository, nodeId, { attachmentId, ...listed.metadata }, blob);
    },
  };
}
