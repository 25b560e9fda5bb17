// A gallery note's content: a grid of photo and video tiles with their previews, uploads, the item menu, drag
// reordering, the information and rename dialogs, and the full-window viewer.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { intlLocale, useTranslator } from '../../i18n';
import { useStore } from '../../state';
import { ContextMenu, GalleryIcon, type MenuEntry, MoreIcon, PlayIcon, RenameDialog } from '../../ui';
import type { SaveFile } from '../attachments/attachments-panel-controller';
import { type GalleryItem, readGalleryContent } from '../formats/node-formats';
import { createImageThumbnail, createVideoPoster } from '../media/previews';
import { fixVideoFileType, isVideoFile, prepareVideoFile, VIDEO_ACCEPT } from '../media/video-types';
import { formatDuration } from './formatting';
import {
  createGalleryController,
  type GalleryClient,
  type GalleryController,
  type GalleryMedia,
  type GalleryRepository,
  type GalleryState,
  hasValidDuration,
  mediaKindOf,
  previewIdOf,
  type UploadTile,
} from './gallery-controller';
import { GalleryItemInfoDialog } from './GalleryItemInfoDialog';
import { GalleryLightbox } from './GalleryLightbox';
import './gallery.css';

export const DEFAULT_GALLERY_MEDIA: GalleryMedia = {
  isVideoFile,
  fixVideoFileType,
  prepareVideoFile,
  createVideoPoster,
  createImageThumbnail: (file) => createImageThumbnail(file),
};

export interface GalleryViewProps {
  readonly nodeId: string;
  readonly client: GalleryClient | null;
  readonly repository: GalleryRepository;
  readonly signedIn: boolean;
  readonly content: unknown;
  readonly editable: boolean;
  readonly saveFile?: SaveFile;
  readonly media?: GalleryMedia;
}

interface MenuState {
  readonly attachmentId: string;
  readonly x: number;
  readonly y: number;
}

export function GalleryView(props: GalleryViewProps) {
  const { t } = useTranslator();
  const latest = useRef(props);
  latest.current = props;
  // The content is taken once: later content for the same node waits until the view opens again.
  const controller = useMemo(
    () =>
      createGalleryController({
        nodeId: props.nodeId,
        content: readGalleryContent(props.content),
        client: () => latest.current.client,
        repository: props.repository,
        signedIn: () => latest.current.signedIn,
        mayChange: () => latest.current.editable && latest.current.signedIn,
        media: props.media ?? DEFAULT_GALLERY_MEDIA,
        saveFile: () => latest.current.saveFile,
        translate: (key, values) => t(key, values),
      }),
    [props.nodeId, props.repository],
  );
  useEffect(() => {
    void controller.start();
    return () => controller.dispose();
  }, [controller]);

  const state = useStore(controller.store);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [lightbox, setLightbox] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const signedIn = props.signedIn;
  const mayChange = props.editable && signedIn;
  const openable = state.items.filter((item) => mediaKindOf(state, item) !== null);

  if (signedIn && state.listError !== null)
    return (
      <div class="gallery-view">
        <p class="form-error" role="alert">
          {state.listError}
        </p>
      </div>
    );

  const empty = state.items.length === 0 && state.uploads.length === 0;
  const menuItem = menu === null ? undefined : state.items.find((item) => item.attachmentId === menu.attachmentId);
  const infoItem = info === null ? undefined : state.items.find((item) => item.attachmentId === info);
  // An item gone from under the viewer (deleted elsewhere in the view) leaves it on the last one.
  const shownIndex = lightbox === null ? -1 : openable.findIndex((item) => item.attachmentId === lightbox);
  const lightboxIndex = lightbox === null ? -1 : shownIndex >= 0 ? shownIndex : openable.length - 1;

  return (
    // Busy while the service's list of the gallery's files is still to come.
    <div class="gallery-view" aria-busy={signedIn && state.records === null ? 'true' : undefined}>
      {!signedIn && state.items.length > 0 && <p class="gallery-note">{t('gallery.offlineNote')}</p>}
      {state.downloadError !== null && (
        <p class="form-error" role="alert">
          {state.downloadError}
        </p>
      )}
      {empty ? (
        <div class="gallery-empty">
          <GalleryIcon size={34} aria-hidden="true" />
          <h3>{t('gallery.empty')}</h3>
          <p>{t(mayChange ? 'gallery.emptyEdit' : signedIn ? 'gallery.emptyView' : 'gallery.emptySignIn')}</p>
        </div>
      ) : (
        <ul class="gallery-grid">
          {state.items.map((item) => (
            <ItemTile
              key={item.attachmentId}
              item={item}
              state={state}
              controller={controller}
              signedIn={signedIn}
              mayChange={mayChange}
              dragging={dragging === item.attachmentId}
              dropTarget={dropTarget === item.attachmentId}
              onOpen={() => setLightbox(item.attachmentId)}
              onMenu={(x, y, toggle) =>
                setMenu((open) =>
                  toggle && open?.attachmentId === item.attachmentId ? null : { attachmentId: item.attachmentId, x, y },
                )
              }
              onDragState={(phase) => {
                if (phase === 'start') setDragging(item.attachmentId);
                else if (phase === 'over') setDropTarget(item.attachmentId);
                else if (phase === 'leave') setDropTarget((target) => (target === item.attachmentId ? null : target));
                else {
                  setDragging(null);
                  setDropTarget(null);
                }
              }}
              onDrop={() => {
                if (dragging !== null) void controller.reorder(dragging, item.attachmentId);
                setDragging(null);
                setDropTarget(null);
              }}
            />
          ))}
          {state.uploads.map((tile) => (
            <UploadTileView key={tile.key} tile={tile} controller={controller} />
          ))}
        </ul>
      )}
      {mayChange && (
        <div class="gallery-actions">
          <button type="button" class="btn-primary" onClick={() => fileInput.current?.click()}>
            {t('gallery.addPhotos')}
          </button>
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            accept={`image/*,${VIDEO_ACCEPT}`}
            data-testid="gallery-file-input"
            onChange={(event) => {
              const input = event.currentTarget;
              const files = [...(input.files ?? [])];
              input.value = '';
              if (files.length > 0) controller.upload(files);
            }}
          />
        </div>
      )}
      {menu !== null && menuItem !== undefined && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          entries={menuEntries(menuItem, state, signedIn, mayChange, t, {
            info: () => setInfo(menuItem.attachmentId),
            download: () => void controller.download(menuItem),
            rename: () => setRenaming(menuItem.attachmentId),
            delete: () => controller.askDelete(menuItem.attachmentId),
          })}
        />
      )}
      {infoItem !== undefined && (
        <GalleryItemInfoDialog
          item={infoItem}
          listed={state.records?.get(infoItem.attachmentId)}
          locale={intlLocale()}
          onClose={() => setInfo(null)}
        />
      )}
      <RenameDialog
        open={renaming !== null}
        initialName={renaming === null ? '' : (state.records?.get(renaming)?.metadata.filename ?? '')}
        onCancel={() => setRenaming(null)}
        onRename={async (name) => {
          if (renaming === null) return;
          await controller.rename(renaming, name);
          setRenaming(null);
        }}
      />
      {lightboxIndex >= 0 && (
        <GalleryLightbox
          open
          items={openable}
          index={lightboxIndex}
          nodeId={props.nodeId}
          client={props.client}
          records={state.records}
          videoIds={
            new Set(openable.filter((item) => mediaKindOf(state, item) === 'video').map((item) => item.attachmentId))
          }
          savedBlob={(id) => controller.savedBlob(id)}
          onPhotoDownloaded={(id, blob) => void controller.photoDownloaded(id, blob)}
          posters={state.pictures}
          onDuration={(id, seconds) => controller.learnDuration(id, seconds)}
          onIndexChange={(index) => setLightbox(openable[index]?.attachmentId ?? null)}
          onClose={() => setLightbox(null)}
        />
      )}
    </div>
  );
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

function menuEntries(
  item: GalleryItem,
  state: GalleryState,
  signedIn: boolean,
  mayChange: boolean,
  t: Translate,
  actions: { info: () => void; download: () => void; rename: () => void; delete: () => void },
): MenuEntry[] {
  const saved = state.cached.get(item.attachmentId)?.hasBytes === true;
  const downloading = state.downloading === item.attachmentId;
  const entries: MenuEntry[] = [];
  if (signedIn) entries.push({ label: t('gallery.menu.info'), onSelect: actions.info });
  entries.push({
    label: t(downloading ? 'gallery.menu.downloading' : 'gallery.menu.download'),
    disabled: downloading || (!signedIn && !saved),
    onSelect: actions.download,
  });
  if (mayChange) {
    entries.push({ label: t('gallery.menu.rename'), onSelect: actions.rename });
    entries.push({ separator: true });
    entries.push({ label: t('gallery.menu.delete'), destructive: true, onSelect: actions.delete });
  }
  return entries;
}

interface ItemTileProps {
  readonly item: GalleryItem;
  readonly state: GalleryState;
  readonly controller: GalleryController;
  readonly signedIn: boolean;
  readonly mayChange: boolean;
  readonly dragging: boolean;
  readonly dropTarget: boolean;
  readonly onOpen: () => void;
  readonly onMenu: (x: number, y: number, toggle: boolean) => void;
  readonly onDragState: (phase: 'start' | 'over' | 'leave' | 'end') => void;
  readonly onDrop: () => void;
}

function ItemTile({
  item,
  state,
  controller,
  signedIn,
  mayChange,
  dragging,
  dropTarget,
  onOpen,
  onMenu,
  onDragState,
  onDrop,
}: ItemTileProps) {
  const { t } = useTranslator();
  const kind = mediaKindOf(state, item);
  const picture = state.pictures.get(previewIdOf(item));
  const saved = state.cached.get(item.attachmentId)?.hasBytes === true;
  const caption = typeof item.caption === 'string' && item.caption !== '' ? item.caption : null;
  const duration = hasValidDuration(item) ? item.durationSeconds : state.durations.get(item.attachmentId);
  const durationText = formatDuration(duration);
  const hasRecord = state.records?.has(item.attachmentId) === true;
  const error =
    state.tileErrors.get(item.attachmentId) ??
    (!signedIn && state.cachePassDone && picture === undefined && !hasRecord ? t('gallery.notSavedOnMac') : null);
  const classes = ['gallery-tile'];
  if (dragging) classes.push('is-dragging');
  if (dropTarget) classes.push('is-drop-target');

  let body;
  if (state.confirming === item.attachmentId) {
    body = (
      <div class="gallery-confirm" role="group">
        <p>{t('gallery.deleteConfirm')}</p>
        {state.deleteError !== null && (
          <p class="form-error" role="alert">
            {state.deleteError}
          </p>
        )}
        <div class="gallery-confirm-actions">
          <button
            type="button"
            class="btn-secondary"
            disabled={state.deleting}
            onClick={() => controller.askDelete(null)}
          >
            {t('editor:gallery.cancel')}
          </button>
          <button
            type="button"
            class="btn-danger"
            disabled={state.deleting}
            onClick={() => void controller.confirmDelete()}
          >
            {state.deleting ? t('gallery.deleting') : t('editor:gallery.delete')}
          </button>
        </div>
      </div>
    );
  } else if (kind === 'video') {
    body = (
      <button
        type="button"
        class="gallery-media is-video"
        aria-label={t('editor:gallery.playVideo')}
        disabled={!signedIn}
        onClick={onOpen}
      >
        {picture !== undefined && <img src={picture} alt="" draggable={false} />}
        <span class="gallery-play" aria-hidden="true">
          <PlayIcon size={18} />
        </span>
        {durationText !== '' && (
          <span class="gallery-duration" aria-label={t('editor:gallery.videoDuration', { duration: durationText })}>
            {durationText}
          </span>
        )}
      </button>
    );
  } else if (error !== null) {
    body = (
      <div class="gallery-media is-error">
        <span class="form-error">{error}</span>
      </div>
    );
  } else if (picture !== undefined) {
    body = (
      <button
        type="button"
        class="gallery-media"
        aria-label={t('gallery.viewPhoto')}
        disabled={kind === null}
        onClick={onOpen}
      >
        <img src={picture} alt={caption ?? ''} draggable={false} />
      </button>
    );
  } else {
    body = (
      <div class="gallery-media is-loading">
        <span class="spinner" aria-hidden="true" />
      </div>
    );
  }

  return (
    <li
      class={classes.join(' ')}
      data-attachment-id={item.attachmentId}
      draggable={mayChange && state.confirming !== item.attachmentId}
      onDragStart={(event) => {
        if (event.target instanceof Element && event.target.closest('.gallery-more') !== null) {
          event.preventDefault();
          return;
        }
        event.dataTransfer?.setData('text/plain', item.attachmentId);
        if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
        onDragState('start');
      }}
      onDragOver={(event) => {
        if (!mayChange) return;
        event.preventDefault();
        onDragState('over');
      }}
      onDragLeave={() => onDragState('leave')}
      onDragEnd={() => onDragState('end')}
      onDrop={(event) => {
        event.preventDefault();
        onDrop();
      }}
      onContextMenu={(event) => {
        if (!signedIn && !saved) return;
        event.preventDefault();
        onMenu(event.clientX, event.clientY, false);
      }}
    >
      {body}
      {caption !== null && <span class="gallery-caption">{caption}</span>}
      {(signedIn || saved) && state.confirming !== item.attachmentId && (
        <button
          type="button"
          class="gallery-more icon-button"
          aria-label={t('gallery.moreActions')}
          title={t('gallery.moreActions')}
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            onMenu(box.left, box.bottom + 4, true);
          }}
        >
          <MoreIcon size={15} aria-hidden="true" />
        </button>
      )}
    </li>
  );
}

function UploadTileView({ tile, controller }: { tile: UploadTile; controller: GalleryController }) {
  const { t } = useTranslator();
  return (
    <li class="gallery-tile is-upload" title={tile.name}>
      {tile.error === null ? (
        <div class="gallery-media is-loading">
          <span class="spinner" aria-hidden="true" />
          <span class="gallery-progress">{`${Math.round(tile.percent)}%`}</span>
        </div>
      ) : (
        <div class="gallery-media is-error" role="alert">
          <span class="form-error">{tile.error}</span>
          <div class="gallery-confirm-actions">
            {tile.item !== undefined ? (
              <>
                <button type="button" class="btn-secondary" onClick={() => void controller.retryUpload(tile.key)}>
                  {t('editor:gallery.retry')}
                </button>
                <button type="button" class="btn-secondary" onClick={() => controller.discardUpload(tile.key)}>
                  {t('editor:gallery.unsavedUploadsDiscard')}
                </button>
              </>
            ) : (
              <button type="button" class="btn-secondary" onClick={() => controller.discardUpload(tile.key)}>
                {t('gallery.dismiss')}
              </button>
            )}
          </div>
        </div>
      )}
    </li>
  );
}
