// The state and effects of a note's attachments dialog: the list (from the service when signed in, else from the
// offline cache), uploads with their progress, downloads through the save dialog, image previews and deletion.
import type { AttachmentFile, AttachmentMetadata, AttachmentRecord, PercentCallback } from '../../client';
import { createStore, type Store } from '../../state';
import {
  type AttachmentCache,
  failureText,
  getSavedAttachmentBlob,
  type ListedAttachment,
  saveAttachmentToCache,
  syncCachedAttachmentList,
  uploadKey,
} from '../gallery/attachment-cache';

/** What the panel uses of the service client. */
export interface PanelAttachmentsApi {
  listAttachments(nodeId: string): Promise<AttachmentRecord[]>;
  decryptAttachmentMetadataAsync(record: AttachmentRecord, nodeId: string): Promise<AttachmentMetadata>;
  uploadAttachment(nodeId: string, file: AttachmentFile, onProgress?: PercentCallback): Promise<AttachmentRecord>;
  downloadAttachmentWithRecord(nodeId: string, record: AttachmentRecord): Promise<Blob>;
  deleteAttachment(nodeId: string, attachmentId: string): Promise<void>;
}

/** Asks the user where to save a file and writes it there; false when the user cancelled. */
export type SaveFile = (name: string, data: Blob) => Promise<boolean>;

export interface PanelRow {
  readonly attachmentId: string;
  /** Only when signed in. */
  readonly record?: AttachmentRecord;
  readonly metadata: AttachmentMetadata;
  /** The cache holds the file's bytes. */
  readonly saved: boolean;
}

export interface UploadLine {
  readonly key: string;
  readonly name: string;
  readonly percent: number;
  readonly error: string | null;
}

export interface PanelPreview {
  readonly attachmentId: string;
  readonly name: string;
  readonly url: string | null;
  readonly error: string | null;
}

export interface PanelState {
  readonly nodeId: string | null;
  readonly loaded: boolean;
  readonly loadError: string | null;
  readonly rows: readonly PanelRow[];
  readonly uploads: readonly UploadLine[];
  readonly downloading: string | null;
  readonly downloadError: string | null;
  readonly confirming: string | null;
  readonly deleting: boolean;
  readonly deleteError: string | null;
  readonly preview: PanelPreview | null;
}

export type PanelEvent =
  | { readonly type: 'opened'; readonly nodeId: string }
  | { readonly type: 'loaded'; readonly rows: readonly PanelRow[] }
  | { readonly type: 'loadFailed'; readonly message: string }
  | { readonly type: 'uploadStarted'; readonly line: UploadLine }
  | { readonly type: 'uploadProgress'; readonly key: string; readonly percent: number }
  | { readonly type: 'uploadFinished'; readonly key: string }
  | { readonly type: 'uploadFailed'; readonly key: string; readonly message: string }
  | { readonly type: 'rowSaved'; readonly attachmentId: string }
  | { readonly type: 'downloading'; readonly attachmentId: string | null; readonly error?: string }
  | { readonly type: 'confirm'; readonly attachmentId: string | null }
  | { readonly type: 'deleting' }
  | { readonly type: 'deleteFailed'; readonly message: string }
  | { readonly type: 'preview'; readonly preview: PanelPreview | null };

export const initialPanelState: PanelState = {
  nodeId: null,
  loaded: false,
  loadError: null,
  rows: [],
  uploads: [],
  downloading: null,
  downloadError: null,
  confirming: null,
  deleting: false,
  deleteError: null,
  preview: null,
};

export function reducePanel(state: PanelState, event: PanelEvent): PanelState {
  switch (event.type) {
    case 'opened':
      return { ...initialPanelState, nodeId: event.nodeId };
    case 'loaded':
      return { ...state, loaded: true, loadError: null, rows: event.rows };
    case 'loadFailed':
      return { ...state, loaded: true, loadError: event.message };
    case 'uploadStarted':
      return { ...state, uploads: [...state.uploads, event.line] };
    case 'uploadProgress':
      return {
        ...state,
        uploads: state.uploads.map((line) => (line.key === event.key ? { ...line, percent: event.percent } : line)),
      };
    case 'uploadFinished':
      return { ...state, uploads: state.uploads.filter((line) => line.key !== event.key) };
    case 'uploadFailed':
      return {
        ...state,
        uploads: state.uploads.map((line) => (line.key === event.key ? { ...line, error: event.message } : line)),
      };
    case 'rowSaved':
      return {
        ...state,
        rows: state.rows.map((row) => (row.attachmentId === event.attachmentId ? { ...row, saved: true } : row)),
      };
    case 'downloading':
      return { ...state, downloading: event.attachmentId, downloadError: event.error ?? null };
    case 'confirm':
      return { ...state, confirming: event.attachmentId, deleting: false, deleteError: null };
    case 'deleting':
      return { ...state, deleting: true, deleteError: null };
    case 'deleteFailed':
      return { ...state, deleting: false, deleteError: event.message };
    case 'preview':
      return { ...state, preview: event.preview };
  }
}

export interface PanelPorts {
  readonly attachments: () => PanelAttachmentsApi | null;
  readonly cache: AttachmentCache;
  readonly signedIn: () => boolean;
  readonly saveFile: SaveFile | undefined;
  readonly onCount: (count: number) => void;
  readonly translate: (key: string) => string;
  readonly createObjectUrl?: (blob: Blob) => string;
  readonly revokeObjectUrl?: (url: string) => void;
}

export interface PanelController {
  readonly store: Store<PanelState, PanelEvent>;
  open(nodeId: string): Promise<void>;
  close(): void;
  reload(): Promise<void>;
  upload(files: readonly File[]): void;
  download(row: PanelRow): Promise<void>;
  showPreview(row: PanelRow): Promise<void>;
  back(): void;
  /** The picture could not be drawn: it is released and the text shown in its place. */
  previewNotShown(message: string): void;
  askDelete(attachmentId: string | null): void;
  confirmDelete(): Promise<void>;
}

export function createPanelController(ports: PanelPorts): PanelController {
  const store = createStore(reducePanel, initialPanelState);
  const createUrl = ports.createObjectUrl ?? ((blob: Blob) => URL.createObjectURL(blob));
  const revokeUrl = ports.revokeObjectUrl ?? ((url: string) => URL.revokeObjectURL(url));
  // Raised by every opening and closing: results of work started before belong to another showing.
  let generation = 0;

  const current = () => store.getSnapshot();
  const stillShowing = (nodeId: string, at: number) => generation === at && current().nodeId === nodeId;

  function releasePreview() {
    const url = current().preview?.url;
    if (url) revokeUrl(url);
    store.apply({ type: 'preview', preview: null });
  }

  async function listRows(nodeId: string): Promise<PanelRow[]> {
    const api = ports.signedIn() ? ports.attachments() : null;
    if (api !== null) {
      const records = await api.listAttachments(nodeId);
      const listed: ListedAttachment[] = await Promise.all(
        records.map(async (record) => ({ record, metadata: await api.decryptAttachmentMetadataAsync(record, nodeId) })),
      );
      listed.sort((a, b) =>
        (a.record.createdAt ?? '') < (b.record.createdAt ?? '')
          ? -1
          : (a.record.createdAt ?? '') > (b.record.createdAt ?? '')
            ? 1
            : 0,
      );
      await syncCachedAttachmentList(ports.cache, nodeId, listed);
      const cached = await ports.cache.listCachedAttachments(nodeId).catch(() => []);
      const saved = new Set(cached.filter((entry) => entry.hasBytes).map((entry) => entry.attachmentId));
      return listed.map(({ record, metadata }) => ({
        attachmentId: record.attachmentId,
        record,
        metadata,
        saved: saved.has(record.attachmentId),
      }));
    }
    const cached = [...(await ports.cache.listCachedAttachments(nodeId))];
    cached.sort((a, b) => (a.cachedAt < b.cachedAt ? -1 : a.cachedAt > b.cachedAt ? 1 : 0));
    return cached.map((entry) => ({
      attachmentId: entry.attachmentId,
      metadata: { filename: entry.filename, mimeType: entry.mimeType, size: entry.size },
      saved: entry.hasBytes,
    }));
  }

  async function reload() {
    const nodeId = current().nodeId;
    if (nodeId === null) return;
    const at = generation;
    try {
      const rows = await listRows(nodeId);
      if (!stillShowing(nodeId, at)) return;
      store.apply({ type: 'loaded', rows });
      ports.onCount(rows.length);
    } catch (error: unknown) {
      if (stillShowing(nodeId, at))
        store.apply({ type: 'loadFailed', message: failureText(error) ?? ports.translate('attachments.loadFailed') });
    }
  }

  /** The row's bytes: saved ones first, else downloaded (and then saved) when signed in. */
  async function bytesOf(nodeId: string, row: PanelRow): Promise<Blob> {
    const saved = await getSavedAttachmentBlob(ports.cache, nodeId, row.attachmentId);
    if (saved !== null) return saved;
    const api = ports.attachments();
    if (row.record === undefined || api === null) throw new Error(ports.translate('attachments.notSavedSignIn'));
    const blob = await api.downloadAttachmentWithRecord(nodeId, row.record);
    await saveAttachmentToCache(ports.cache, nodeId, { attachmentId: row.attachmentId, ...row.metadata }, blob);
    store.apply({ type: 'rowSaved', attachmentId: row.attachmentId });
    return blob;
  }

  return {
    store,

    async open(nodeId) {
      generation += 1;
      releasePreview();
      store.apply({ type: 'opened', nodeId });
      await reload();
    },

    close() {
      generation += 1;
      releasePreview();
    },

    reload,

    upload(files) {
      const nodeId = current().nodeId;
      const api = ports.attachments();
      if (nodeId === null || api === null) return;
      const at = generation;
      for (const file of files) {
        const key = uploadKey(file);
        store.apply({ type: 'uploadStarted', line: { key, name: file.name, percent: 0, error: null } });
        void api
          .uploadAttachment(nodeId, file, (percent) => {
            if (stillShowing(nodeId, at)) store.apply({ type: 'uploadProgress', key, percent });
          })
          .then(
            async () => {
              if (!stillShowing(nodeId, at)) return;
              store.apply({ type: 'uploadFinished', key });
              await reload();
            },
            (error: unknown) => {
              if (stillShowing(nodeId, at))
                store.apply({
                  type: 'uploadFailed',
                  key,
                  message: failureText(error) ?? ports.translate('attachments.uploadFailed'),
                });
            },
          );
      }
    },

    async download(row) {
      const nodeId = current().nodeId;
      if (nodeId === null) return;
      const at = generation;
      store.apply({ type: 'downloading', attachmentId: row.attachmentId });
      try {
        const blob = await bytesOf(nodeId, row);
        if (ports.saveFile === undefined) throw new Error(ports.translate('attachments.downloadFailed'));
        await ports.saveFile(row.metadata.filename, blob);
        if (stillShowing(nodeId, at)) store.apply({ type: 'downloading', attachmentId: null });
      } catch (error: unknown) {
        if (stillShowing(nodeId, at))
          store.apply({
            type: 'downloading',
            attachmentId: null,
            error: failureText(error) ?? ports.translate('attachments.downloadFailed'),
          });
      }
    },

    async showPreview(row) {
      const nodeId = current().nodeId;
      if (nodeId === null) return;
      const at = generation;
      releasePreview();
      const shown = { attachmentId: row.attachmentId, name: row.metadata.filename };
      store.apply({ type: 'preview', preview: { ...shown, url: null, error: null } });
      try {
        const blob = await bytesOf(nodeId, row);
        if (!stillShowing(nodeId, at) || current().preview?.attachmentId !== row.attachmentId) return;
        store.apply({ type: 'preview', preview: { ...shown, url: createUrl(blob), error: null } });
      } catch (error: unknown) {
        if (stillShowing(nodeId, at) && current().preview?.attachmentId === row.attachmentId)
          store.apply({
            type: 'preview',
            preview: {
              ...shown,
              url: null,
              error: failureText(error) ?? ports.translate('attachments.imageLoadFailed'),
            },
          });
      }
    },

    back: releasePreview,

    previewNotShown(message) {
      const preview = current().preview;
      if (preview === null) return;
      if (preview.url) revokeUrl(preview.url);
      store.apply({ type: 'preview', preview: { ...preview, url: null, error: message } });
    },

    askDelete(attachmentId) {
      store.apply({ type: 'confirm', attachmentId });
    },

    async confirmDelete() {
      const { nodeId, confirming } = current();
      const api = ports.attachments();
      if (nodeId === null || confirming === null || api === null) return;
      const at = generation;
      store.apply({ type: 'deleting' });
      try {
        await api.deleteAttachment(nodeId, confirming);
        await ports.cache.deleteCachedAttachment(confirming).catch(() => undefined);
        if (!stillShowing(nodeId, at)) return;
        store.apply({ type: 'confirm', attachmentId: null });
        await reload();
      } catch (error: unknown) {
        if (stillShowing(nodeId, at))
          store.apply({
            type: 'deleteFailed',
            message: failureText(error) ?? ports.translate('attachments.deleteFailed'),
          });
      }
    },
  };
}
