// Where the viewer's pictures and videos come from: saved bytes, downloads shared per attachment, and for
// chunked videos a streaming session of the host, replaced by a download of the whole file when it fails. A
// downloaded video plays through the same streaming player, answered from memory; its `blob:` address is the last
// resort, for a file that player cannot play.
import type { AttachmentRecord, PercentCallback } from '../../client';
import { createStore, type Store } from '../../state';
import type { GalleryItem } from '../formats/node-formats';
import type { VideoSessionHandle } from '../video';
import { memoryVideoName } from '../video/memory-port';
import { canStreamVideo } from '../video/stream-player';
import { failureText, type ListedAttachment } from './attachment-cache';
import { neighbourIndices } from './lightbox-geometry';

export const STREAM_START_LIMIT_MS = 10_000;
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

/** Opens a streaming session of the host for a chunked video. */
export type OpenVideoSession = (nodeId: string, record: AttachmentRecord) => Promise<VideoSessionHandle>;

export interface LightboxPorts {
  readonly nodeId: string;
  readonly download: () =>
    ((nodeId: string, record: AttachmentRecord, onProgress?: PercentCallback) => Promise<Blob>) | null;
  readonly records: () => ReadonlyMap<string, ListedAttachment> | null;
  readonly savedBlob: (attachmentId: string) => Promise<Blob | null>;
  readonly onPhotoDownloaded: (attachmentId: string, blob: Blob) => void;
  readonly openVideoSession: OpenVideoSession;
  readonly translate: (key: string) => string;
  readonly createObjectUrl?: (blob: Blob) => string;
  readonly revokeObjectUrl?: (url: string) => void;
  /** Whether the page can feed a video element from memory (a media source); the page's own answer by default. */
  readonly canPlayFromMemory?: () => boolean;
}

/** `stream`: the host's session; `memory`: a downloaded file through the streaming player; `blob`: its address. */
export type VideoSourceKind = 'stream' | 'memory' | 'blob';

/** A downloaded video the streaming player reads from memory, and the name it reads the container from. */
export interface MemoryVideo {
  readonly file: Blob;
  readonly name: string;
}

export interface LightboxState {
  /** The picture shown and whether it has faded in. */
  readonly photo: { readonly attachmentId: string; readonly url: string; readonly visible: boolean } | null;
  readonly photoLoading: boolean;
  readonly photoError: string | null;
  readonly video: {
    readonly attachmentId: string | null;
    readonly source: string | null;
    readonly kind: VideoSourceKind | null;
    /** Set while the kind is `memory`. */
    readonly memory: MemoryVideo | null;
    readonly progress: number | null;
    readonly error: string | null;
  };
}

const NO_VIDEO: LightboxState['video'] = {
  attachmentId: null,
  source: null,
  kind: null,
  memory: null,
  progress: null,
  error: null,
};
const INITIAL: LightboxState = { photo: null, photoLoading: false, photoError: null, video: NO_VIDEO };

type Update = (state: LightboxState) => LightboxState;

export interface LightboxController {
  readonly store: Store<LightboxState, Update>;
  /** Shows the item at `index` of `items` (a photo) and loads its neighbours once it is shown. */
  showPhoto(items: readonly GalleryItem[], index: number, isVideo: (item: GalleryItem) => boolean): Promise<void>;
  /** Chooses the source of a video: a file downloaded before, a stream, or a download. */
  chooseVideo(item: GalleryItem): Promise<void>;
  /** The video element has data to play. */
  videoLoaded(): void;
  /** The element or its player failed; `kind` names the source that failed, so a late report of one replaced is ignored. */
  videoFailed(code: number | undefined, kind?: VideoSourceKind): void;
  retryVideo(): void;
  /** The picture could not be drawn. */
  photoNotShown(): void;
  /** Makes a picture set hidden visible (the next animation frame). */
  revealPhoto(): void;
  /** For tests and preloading: the picture of an attachment, loaded once per opening. */
  loadPhoto(attachmentId: string): Promise<string>;
  hasPhoto(attachmentId: string): boolean;
  close(): void;
}

export function createLightboxController(ports: LightboxPorts): LightboxController {
  const store = createStore<LightboxState, Update>((state, update) => update(state), INITIAL);
  const createUrl = ports.createObjectUrl ?? ((blob: Blob) => URL.createObjectURL(blob));
  const revokeUrl = ports.revokeObjectUrl ?? ((url: string) => URL.revokeObjectURL(url));
  const pictures = new Map<string, string>();
  const photoLoads = new Map<string, Promise<string>>();
  const canPlayFromMemory = ports.canPlayFromMemory ?? canStreamVideo;
  const videos = new Map<string, { readonly url: string; readonly memory: MemoryVideo | null }>();
  const failedStreams = new Set<string>();
  /** Downloaded videos the streaming player failed on in this opening: they play from their address. */
  const failedMemory = new Set<string>();
  let session: VideoSessionHandle | null = null;
  let fallback: ReturnType<typeof setTimeout> | null = null;
  let currentVideo: GalleryItem | null = null;
  let photoRequest = 0;
  let videoRequest = 0;
  let opening = 0;

  function clearFallback() {
    if (fallback !== null) clearTimeout(fallback);
    fallback = null;
  }

  function closeSession() {
    session?.close();
    session = null;
  }

  function loadPhoto(attachmentId: string): Promise<string> {
    const made = pictures.get(attachmentId);
    if (made !== undefined) return Promise.resolve(made);
    const inFlight = photoLoads.get(attachmentId);
    if (inFlight !== undefined) return inFlight;
    const at = opening;
    const load = (async () => {
      let blob = await ports.savedBlob(attachmentId).catch(() => null);
      if (blob === null) {
        const records = ports.records();
        const listed = records?.get(attachmentId);
        const download = ports.download();
        if (listed === undefined || download === null)
          throw new Error(ports.translate(records !== null ? 'lightbox.missingRecord' : 'lightbox.photoNotSaved'));
        blob = await download(ports.nodeId, listed.record);
        ports.onPhotoDownloaded(attachmentId, blob);
      }
      if (at !== opening) throw new Error('closed');
      const url = createUrl(blob);
      pictures.set(attachmentId, url);
      return url;
    })();
    photoLoads.set(attachmentId, load);
    void load
      .finally(() => {
        if (photoLoads.get(attachmentId) === load) photoLoads.delete(attachmentId);
      })
      .catch(() => undefined);
    return load;
  }

  async function downloadVideo(item: GalleryItem, listed: ListedAttachment, request: number) {
    const download = ports.download();
    store.apply((s) => ({ ...s, video: { ...s.video, kind: 'blob', progress: 0 } }));
    try {
      if (download === null) throw new Error(ports.translate('lightbox.videoNeedsConnection'));
      const blob = await download(ports.nodeId, listed.record, (percent) => {
        if (request === videoRequest)
          store.apply((s) => ({ ...s, video: { ...s.video, progress: Math.min(100, Math.max(0, percent)) } }));
      });
      if (request !== videoRequest) return;
      const name = memoryVideoName(listed.metadata.mimeType);
      const downloaded = { url: createUrl(blob), memory: name === null ? null : { file: blob, name } };
      videos.set(item.attachmentId, downloaded);
      showDownloaded(item.attachmentId, downloaded, request);
    } catch (error: unknown) {
      if (request === videoRequest)
        store.apply((s) => ({
          ...s,
          video: {
            ...s.video,
            progress: null,
            error: failureText(error) ?? ports.translate('lightbox.loadVideoFailed'),
          },
        }));
    }
  }

  function showDownloaded(
    id: string,
    downloaded: { readonly url: string; readonly memory: MemoryVideo | null },
    request: number,
  ) {
    const { url, memory } = downloaded;
    if (memory === null || failedMemory.has(id) || !canPlayFromMemory()) {
      store.apply((s) => ({ ...s, video: { ...s.video, source: url, kind: 'blob', memory: null, progress: null } }));
      return;
    }
    store.apply((s) => ({ ...s, video: { ...s.video, source: url, kind: 'memory', memory, progress: null } }));
    fallback = setTimeout(() => {
      fallback = null;
      if (request === videoRequest) playFromAddress(id);
    }, STREAM_START_LIMIT_MS);
  }

  /** The streaming player could not play the downloaded file: its `blob:` address, once per opening. */
  function playFromAddress(id: string) {
    clearFallback();
    failedMemory.add(id);
    const downloaded = videos.get(id);
    if (downloaded !== undefined) showDownloaded(id, downloaded, videoRequest);
  }

  async function chooseVideo(item: GalleryItem) {
    videoRequest += 1;
    const request = videoRequest;
    currentVideo = item;
    clearFallback();
    closeSession();
    const id = item.attachmentId;
    store.apply((s) => ({ ...s, video: { ...NO_VIDEO, attachmentId: id } }));
    const downloaded = videos.get(id);
    if (downloaded !== undefined) {
      showDownloaded(id, downloaded, request);
      return;
    }
    const records = ports.records();
    const listed = records?.get(id);
    if (listed === undefined) {
      const key = records !== null ? 'lightbox.attachmentMissing' : 'lightbox.videoNeedsConnection';
      store.apply((s) => ({ ...s, video: { ...s.video, error: ports.translate(key) } }));
      return;
    }
    const canStream = (listed.record.encryptionVersion ?? 1) === 2 && !failedStreams.has(id);
    if (!canStream) {
      await downloadVideo(item, listed, request);
      return;
    }
    let opened: VideoSessionHandle;
    try {
      opened = await ports.openVideoSession(ports.nodeId, listed.record);
    } catch {
      if (request !== videoRequest) return;
      failedStreams.add(id);
      await downloadVideo(item, listed, request);
      return;
    }
    if (request !== videoRequest) {
      opened.close();
      return;
    }
    session = opened;
    store.apply((s) => ({ ...s, video: { ...s.video, source: opened.url, kind: 'stream' } }));
    fallback = setTimeout(() => {
      fallback = null;
      if (request !== videoRequest) return;
      failedStreams.add(id);
      void chooseVideo(item);
    }, STREAM_START_LIMIT_MS);
  }

  return {
    store,
    loadPhoto,
    hasPhoto: (attachmentId) => pictures.has(attachmentId),

    async showPhoto(items, index, isVideo) {
      const item = items[index];
      if (item === undefined) return;
      photoRequest += 1;
      const request = photoRequest;
      const id = item.attachmentId;
      const made = pictures.get(id);
      if (made !== undefined) {
        store.apply((s) => ({
          ...s,
          photo: { attachmentId: id, url: made, visible: true },
          photoLoading: false,
          photoError: null,
        }));
      } else {
        store.apply((s) => ({ ...s, photoLoading: true, photoError: null }));
      }
      try {
        const url = await loadPhoto(id);
        if (request !== photoRequest) return;
        if (made === undefined)
          store.apply((s) => ({ ...s, photo: { attachmentId: id, url, visible: false }, photoLoading: false }));
        for (const neighbour of neighbourIndices(index, items.length)) {
          const other = items[neighbour];
          if (other !== undefined && !isVideo(other) && !pictures.has(other.attachmentId))
            void loadPhoto(other.attachmentId).catch(() => undefined);
        }
      } catch (error: unknown) {
        if (request !== photoRequest) return;
        store.apply((s) => ({
          ...s,
          photoLoading: false,
          photoError: failureText(error) ?? ports.translate('lightbox.loadPhotoFailed'),
        }));
      }
    },

    chooseVideo,

    videoLoaded: clearFallback,

    videoFailed(code, kind) {
      const { video } = store.getSnapshot();
      // The stream and its element may both report one failure; the second finds the download under way, or the
      // file playing from its address.
      if (video.source === null || (kind !== undefined && kind !== video.kind)) return;
      if (video.kind === 'memory' && video.attachmentId !== null) {
        playFromAddress(video.attachmentId);
        return;
      }
      clearFallback();
      if (video.kind === 'stream' && currentVideo !== null) {
        closeSession();
        failedStreams.add(currentVideo.attachmentId);
        void chooseVideo(currentVideo);
        return;
      }
      const unsupported = code === MEDIA_ERR_DECODE || code === MEDIA_ERR_SRC_NOT_SUPPORTED;
      store.apply((s) => ({
        ...s,
        video: {
          ...s.video,
          error: ports.translate(unsupported ? 'lightbox.unsupportedFormat' : 'lightbox.playFailed'),
        },
      }));
    },

    retryVideo() {
      if (currentVideo !== null) void chooseVideo(currentVideo);
    },

    photoNotShown() {
      store.apply((s) => ({ ...s, photo: null, photoError: ports.translate('lightbox.displayFailed') }));
    },

    revealPhoto() {
      store.apply((s) => (s.photo === null || s.photo.visible ? s : { ...s, photo: { ...s.photo, visible: true } }));
    },

    close() {
      photoRequest += 1;
      videoRequest += 1;
      opening += 1;
      clearFallback();
      closeSession();
      for (const url of pictures.values()) revokeUrl(url);
      for (const { url } of videos.values()) revokeUrl(url);
      pictures.clear();
      videos.clear();
      photoLoads.clear();
      failedStreams.clear();
      failedMemory.clear();
      currentVideo = null;
      store.apply(() => INITIAL);
    },
  };
}
