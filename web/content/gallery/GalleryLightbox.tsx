// The full-window viewer of a gallery: photos with zoom and pan, videos in the system player, moving through the
// items with buttons, arrow keys and swipes.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { useStore } from '../../state';
import { ChevronIcon, CloseIcon, PlayIcon, ResizeIcon } from '../../ui';
import type { GalleryItem } from '../formats/node-formats';
import type { ListedAttachment } from './attachment-cache';
import { type GalleryClient, previewIdOf } from './gallery-controller';
import {
  boundZoom,
  draggedVideoSize,
  fitVideoSize,
  forgetPosition,
  rememberPosition,
  resumePosition,
  type Size,
  swipeDirection,
  toggleZoom,
  UNZOOMED,
  wheelPixels,
  wheelZoom,
  wrapIndex,
  type Zoom,
} from './lightbox-geometry';
import { canStreamVideo, memoryStreamPorts, startVideoStream, videoSessions, type VideoStreamPorts } from '../video';
import { createLightboxController, type LightboxController, type OpenVideoSession } from './lightbox-controller';

export interface GalleryLightboxProps {
  readonly open: boolean;
  readonly items: readonly GalleryItem[];
  readonly index: number;
  readonly nodeId: string;
  readonly client: Pick<GalleryClient, 'attachments'> | null;
  readonly records: ReadonlyMap<string, ListedAttachment> | null;
  readonly videoIds: ReadonlySet<string>;
  readonly savedBlob: (attachmentId: string) => Promise<Blob | null>;
  readonly onPhotoDownloaded: (attachmentId: string, blob: Blob) => void;
  /** Preview pictures by attachment id, used as video posters. */
  readonly posters: ReadonlyMap<string, string>;
  readonly onDuration: (attachmentId: string, seconds: number) => void;
  readonly onIndexChange: (index: number) => void;
  readonly onClose: () => void;
  readonly openVideoSession?: OpenVideoSession;
}

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    ['BUTTON', 'INPUT', 'TEXTAREA', 'VIDEO'].includes(target.tagName) ||
    target.closest('button') !== null
  );
}

export function GalleryLightbox(props: GalleryLightboxProps) {
  const { t } = useTranslator();
  const latest = useRef(props);
  latest.current = props;
  const controller = useMemo(
    () =>
      createLightboxController({
        nodeId: props.nodeId,
        download: () => {
          const client = latest.current.client;
          return client === null
            ? null
            : (nodeId, record, onProgress) =>
                client.attachments.downloadAttachmentWithRecord(nodeId, record, onProgress);
        },
        records: () => latest.current.records,
        savedBlob: (id) => latest.current.savedBlob(id),
        onPhotoDownloaded: (id, blob) => latest.current.onPhotoDownloaded(id, blob),
        openVideoSession: (nodeId, record) => {
          const { client, openVideoSession } = latest.current;
          if (openVideoSession !== undefined) return openVideoSession(nodeId, record);
          if (client === null) return Promise.reject(new Error('Videos stream only while signed in.'));
          return videoSessions.openVideoSession(client, nodeId, record);
        },
        translate: (key) => t(key),
      }),
    [props.nodeId],
  );
  useEffect(() => () => controller.close(), [controller]);
  useEffect(() => {
    if (!props.open) controller.close();
  }, [controller, props.open]);

  const count = props.items.length;
  const index = wrapIndex(props.index, count);
  const item = props.items[index];
  const isVideo = item !== undefined && props.videoIds.has(item.attachmentId);
  const videoElement = useRef<HTMLVideoElement | null>(null);

  useEffect(() => {
    if (!props.open || item === undefined) return;
    if (isVideo) void controller.chooseVideo(item);
    else void controller.showPhoto(props.items, index, (other) => latest.current.videoIds.has(other.attachmentId));
  }, [controller, props.open, item?.attachmentId, isVideo]);

  const move = (step: number) => {
    if (count > 0) props.onIndexChange(wrapIndex(index + step, count));
  };

  useEffect(() => {
    if (!props.open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        latest.current.onClose();
        return;
      }
      if (count === 0) return;
      if (event.key === ' ' && isVideo && !event.repeat && !isTyping(event.target)) {
        event.preventDefault();
        const video = videoElement.current;
        if (video !== null) void (video.paused ? video.play().catch(() => undefined) : video.pause());
      } else if (event.key === 'ArrowLeft') {
        move(-1);
      } else if (event.key === 'ArrowRight') {
        move(1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const pointerStart = useRef<{ x: number; y: number } | null>(null);
  const swiped = useRef(false);

  if (!props.open || item === undefined) return null;
  const caption = typeof item.caption === 'string' && item.caption !== '' ? item.caption : null;
  const heading = caption ?? t(isVideo ? 'lightbox.video' : 'lightbox.photo');

  return (
    <div class="lightbox" role="dialog" aria-modal="true" aria-labelledby="lightbox-title">
      <div class="lightbox-bar">
        <h2 id="lightbox-title">{heading}</h2>
        <span class="lightbox-counter">{`${index + 1} / ${count}`}</span>
        <button
          type="button"
          class="lightbox-button"
          aria-label={t('lightbox.close')}
          title={t('lightbox.close')}
          onClick={props.onClose}
        >
          <CloseIcon size={18} aria-hidden="true" />
        </button>
      </div>
      <button
        type="button"
        class="lightbox-nav is-previous"
        aria-label={t('lightbox.previous')}
        onClick={() => move(-1)}
      >
        <ChevronIcon size={22} aria-hidden="true" />
      </button>
      <button type="button" class="lightbox-nav is-next" aria-label={t('lightbox.next')} onClick={() => move(1)}>
        <ChevronIcon size={22} aria-hidden="true" />
      </button>
      <div
        class="lightbox-stage"
        onPointerDown={(event) => {
          const target = event.target instanceof Element ? event.target : null;
          swiped.current = false;
          pointerStart.current =
            target?.closest('button, video') == null ? { x: event.clientX, y: event.clientY } : null;
        }}
        onPointerUp={(event) => {
          const start = pointerStart.current;
          pointerStart.current = null;
          if (start === null) return;
          const direction = swipeDirection(event.clientX - start.x);
          if (direction !== 0) {
            swiped.current = true;
            move(direction);
          }
        }}
        onClick={(event) => {
          if (event.target === event.currentTarget && !swiped.current) props.onClose();
          swiped.current = false;
        }}
      >
        {isVideo ? (
          <VideoStage
            controller={controller}
            item={item}
            hasRecord={props.records?.has(item.attachmentId) === true}
            poster={props.posters.get(previewIdOf(item))}
            videoRef={videoElement}
            onDuration={(seconds) => props.onDuration(item.attachmentId, seconds)}
          />
        ) : (
          <PhotoStage controller={controller} attachmentId={item.attachmentId} alt={caption ?? ''} />
        )}
      </div>
    </div>
  );
}

function Spinner({ label }: { label?: string }) {
  return (
    <div class="lightbox-loading">
      <span class="spinner" aria-hidden="true" />
      {label !== undefined && <span>{label}</span>}
    </div>
  );
}

function PhotoStage({
  controller,
  attachmentId,
  alt,
}: {
  controller: LightboxController;
  attachmentId: string;
  alt: string;
}) {
  const state = useStore(controller.store);
  useEffect(() => {
    if (state.photo === null || state.photo.visible) return undefined;
    const frame = requestAnimationFrame(() => controller.revealPhoto());
    return () => cancelAnimationFrame(frame);
  }, [state.photo?.url, state.photo?.visible]);
  if (state.photoError !== null)
    return (
      <p class="lightbox-error" role="alert">
        {state.photoError}
      </p>
    );
  // The previous item's picture is not left standing while this one loads.
  if (state.photo === null || state.photo.attachmentId !== attachmentId) return <Spinner />;
  return (
    <PhotoZoomViewport
      key={state.photo.url}
      src={state.photo.url}
      alt={alt}
      attachmentId={attachmentId}
      visible={state.photo.visible}
      onError={() => controller.photoNotShown()}
    />
  );
}

export interface PhotoZoomViewportProps {
  readonly src: string;
  readonly alt: string;
  readonly attachmentId: string;
  readonly visible: boolean;
  readonly onError: () => void;
}

export function PhotoZoomViewport({ src, alt, attachmentId, visible, onError }: PhotoZoomViewportProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLImageElement>(null);
  const [zoom, setZoom] = useState<Zoom>(UNZOOMED);
  const pan = useRef<{ pointer: number; x: number; y: number } | null>(null);
  const sizes = (): { picture: Size; viewport: Size } => ({
    picture: { width: picture.current?.offsetWidth ?? 0, height: picture.current?.offsetHeight ?? 0 },
    viewport: { width: viewport.current?.clientWidth ?? 0, height: viewport.current?.clientHeight ?? 0 },
  });

  useEffect(() => {
    const element = viewport.current;
    if (element === null || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() =>
      setZoom((current) => boundZoom(current, sizes().picture, sizes().viewport)),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Wheel events are taken without the passive flag so that the page does not scroll.
  useEffect(() => {
    const element = viewport.current;
    if (element === null) return undefined;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = element.getBoundingClientRect();
      const pointer = { x: event.clientX - (box.left + box.width / 2), y: event.clientY - (box.top + box.height / 2) };
      const distance = wheelPixels(event.deltaY, event.deltaMode, box.height);
      setZoom((current) => wheelZoom(current, distance, pointer, sizes().picture, sizes().viewport));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  const zoomed = zoom.scale > 1;
  return (
    <div ref={viewport} class="lightbox-viewport" data-scale={zoom.scale.toFixed(3)}>
      <img
        ref={picture}
        class={`lightbox-photo${visible ? ' is-visible' : ''}`}
        data-attachment-id={attachmentId}
        src={src}
        alt={alt}
        draggable={false}
        style={{
          transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})`,
          cursor: zoomed ? (pan.current !== null ? 'grabbing' : 'grab') : 'zoom-in',
        }}
        onError={onError}
        onDblClick={() => setZoom((current) => toggleZoom(current))}
        onPointerDown={(event) => {
          if (!zoomed || event.button !== 0) return;
          event.stopPropagation();
          event.currentTarget.setPointerCapture?.(event.pointerId);
          pan.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY };
        }}
        onPointerMove={(event) => {
          const start = pan.current;
          if (start === null || start.pointer !== event.pointerId) return;
          const dx = event.clientX - start.x;
          const dy = event.clientY - start.y;
          pan.current = { ...start, x: event.clientX, y: event.clientY };
          setZoom((current) =>
            boundZoom({ ...current, x: current.x + dx, y: current.y + dy }, sizes().picture, sizes().viewport),
          );
        }}
        onPointerUp={() => (pan.current = null)}
        onPointerCancel={() => (pan.current = null)}
        onLostPointerCapture={() => (pan.current = null)}
      />
    </div>
  );
}

interface VideoStageProps {
  readonly controller: LightboxController;
  readonly item: GalleryItem;
  readonly hasRecord: boolean;
  readonly poster: string | undefined;
  readonly videoRef: { current: HTMLVideoElement | null };
  readonly onDuration: (seconds: number) => void;
}

function VideoStage({ controller, item, hasRecord, poster, videoRef, onDuration }: VideoStageProps) {
  const { t } = useTranslator();
  const { video } = useStore(controller.store);
  const { kind, source, memory } = video;
  const feed = useMemo((): StreamFeed | null => {
    if (kind === 'stream' && source !== null) return { kind, url: source };
    if (kind === 'memory' && memory !== null) return { kind, url: memory.name, ports: memoryStreamPorts(memory.file) };
    return null;
  }, [kind, source, memory]);
  // One element per source: a file that falls back from the player to its address gets a new one.
  const sourceKey = source === null ? null : `${kind ?? ''}:${source}`;
  // Before playback starts: the element needs its media source first.
  useVideoStream(videoRef, feed, (failed) => controller.videoFailed(undefined, failed));
  const playback = useVideoPlayback(videoRef, sourceKey, item.attachmentId, onDuration);
  if (video.error !== null)
    return (
      <div class="lightbox-error" role="alert">
        <p>{video.error}</p>
        {hasRecord && (
          <button type="button" class="btn-secondary" onClick={() => controller.retryVideo()}>
            {t('editor:gallery.retry')}
          </button>
        )}
      </div>
    );
  if (video.source === null) {
    if (video.progress !== null) {
      const percent = Math.round(video.progress);
      return (
        <div class="lightbox-loading">
          <div
            class="lightbox-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <span style={{ width: `${percent}%` }} />
          </div>
          <span>{t('lightbox.loadingVideo').replace('{{percent}}', String(percent))}</span>
        </div>
      );
    }
    return <Spinner label={t('lightbox.preparingVideo')} />;
  }
  return (
    <ResizableVideoFrame>
      <video
        ref={videoRef}
        key={sourceKey}
        class="lightbox-video"
        src={kind === 'blob' ? video.source : undefined}
        data-source-kind={video.kind ?? undefined}
        controls
        playsInline
        preload="metadata"
        poster={poster}
        onLoadedData={() => controller.videoLoaded()}
        onError={(event) => {
          playback.clearNotices();
          controller.videoFailed(event.currentTarget.error?.code, kind ?? undefined);
        }}
      />
      {playback.blocked && (
        <button type="button" class="lightbox-play" onClick={() => playback.play()}>
          <PlayIcon size={28} aria-hidden="true" />
          <span>{t('editor:gallery.playVideo')}</span>
        </button>
      )}
      {!playback.blocked && playback.buffering && (
        <div class="lightbox-buffering" role="status">
          <span class="spinner" aria-hidden="true" />
          <span>{t('editor:gallery.bufferingVideo')}</span>
        </div>
      )}
    </ResizableVideoFrame>
  );
}

const HAVE_FUTURE_DATA = 3;

/** What the streaming player reads: a session's address, or a downloaded file answered from memory. */
interface StreamFeed {
  readonly kind: 'stream' | 'memory';
  readonly url: string;
  readonly ports?: VideoStreamPorts;
}

/** Feeds the element through the streaming player while there is a feed; a failed player reports once. */
function useVideoStream(
  videoRef: { current: HTMLVideoElement | null },
  feed: StreamFeed | null,
  onFailure: (kind: StreamFeed['kind']) => void,
) {
  const latestFailure = useRef(onFailure);
  latestFailure.current = onFailure;
  useLayoutEffect(() => {
    const video = videoRef.current;
    if (video === null || feed === null) return undefined;
    if (!canStreamVideo()) {
      latestFailure.current(feed.kind);
      return undefined;
    }
    const player = startVideoStream(video, feed.url, {
      onError: () => latestFailure.current(feed.kind),
      ...(feed.ports === undefined ? {} : { ports: feed.ports }),
    });
    return () => player.stop();
  }, [feed]);
}

/** Starts playback of each new source, and keeps the buffering and blocked notices, durations and positions. */
export function useVideoPlayback(
  videoRef: { current: HTMLVideoElement | null },
  source: string | null,
  attachmentId: string,
  onDuration: (seconds: number) => void,
) {
  const [blocked, setBlocked] = useState(false);
  const [buffering, setBuffering] = useState(false);
  const latestDuration = useRef(onDuration);
  latestDuration.current = onDuration;

  const play = () => {
    const video = videoRef.current;
    if (video === null) return;
    setBlocked(false);
    if (video.readyState < HAVE_FUTURE_DATA) setBuffering(true);
    const started = video.play();
    void started?.catch((error: unknown) => {
      setBuffering(false);
      if (error instanceof Error && error.name === 'NotAllowedError') setBlocked(true);
    });
  };

  useLayoutEffect(() => {
    const video = videoRef.current;
    if (video === null || source === null) return undefined;
    setBlocked(false);
    setBuffering(false);
    const reportDuration = () => {
      if (Number.isFinite(video.duration) && video.duration > 0) latestDuration.current(video.duration);
    };
    const onMetadata = () => {
      reportDuration();
      const resume = resumePosition(attachmentId, video.duration);
      if (resume !== null) video.currentTime = resume;
    };
    const onWaiting = () => {
      if (!video.paused) setBuffering(true);
    };
    const onSeeked = () => {
      if (video.paused || video.readyState >= HAVE_FUTURE_DATA) setBuffering(false);
    };
    const settle = () => setBuffering(false);
    const onTime = () => rememberPosition(attachmentId, video.currentTime);
    const onEnded = () => {
      setBuffering(false);
      forgetPosition(attachmentId);
    };
    const listeners: [string, () => void][] = [
      ['loadedmetadata', onMetadata],
      ['durationchange', reportDuration],
      ['waiting', onWaiting],
      ['seeking', onWaiting],
      ['seeked', onSeeked],
      ['playing', settle],
      ['canplay', settle],
      ['pause', settle],
      ['timeupdate', onTime],
      ['ended', onEnded],
    ];
    for (const [name, listener] of listeners) video.addEventListener(name, listener);
    play();
    return () => {
      for (const [name, listener] of listeners) video.removeEventListener(name, listener);
    };
  }, [source, attachmentId]);

  return {
    blocked,
    buffering,
    play,
    clearNotices: () => {
      setBlocked(false);
      setBuffering(false);
    },
  };
}

export function ResizableVideoFrame({ children }: { children: ComponentChildren }) {
  const { t } = useTranslator();
  const frame = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<Size | null>(null);
  const drag = useRef<{ pointer: number; x: number; y: number; start: Size } | null>(null);

  const request = (wanted: Size) => {
    const container = frame.current?.parentElement;
    if (!container) return;
    setSize(fitVideoSize(wanted, { width: container.clientWidth, height: container.clientHeight }));
  };
  const current = (): Size => ({ width: frame.current?.offsetWidth ?? 1, height: frame.current?.offsetHeight ?? 1 });

  return (
    <div
      ref={frame}
      class="lightbox-video-frame"
      style={size === null ? undefined : { width: size.width, height: size.height }}
    >
      {children}
      <button
        type="button"
        class="lightbox-resize"
        aria-label={t('lightbox.resizeVideo')}
        title={t('lightbox.resizeVideo')}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          drag.current = { pointer: event.pointerId, x: event.clientX, y: event.clientY, start: current() };
        }}
        onPointerMove={(event) => {
          const start = drag.current;
          if (start === null || start.pointer !== event.pointerId) return;
          request(draggedVideoSize(start.start, event.clientX - start.x, event.clientY - start.y));
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
        onKeyDown={(event) => {
          const now = current();
          if (event.key === 'ArrowUp' || event.key === 'ArrowRight')
            request({ width: now.width * 1.1, height: now.height * 1.1 });
          else if (event.key === 'ArrowDown' || event.key === 'ArrowLeft')
            request({ width: now.width / 1.1, height: now.height / 1.1 });
          else if (event.key === 'Home') setSize(null);
          else return;
          event.preventDefault();
          event.stopPropagation();
        }}
      >
        <ResizeIcon size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
