// A note's attachments dialog: the files of the note with their sizes, preview, download and delete, uploads
// with their progress, and what is left offline of files opened before.
import { useEffect, useMemo, useRef } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { useStore } from '../../state';
import { DownloadIcon, EyeIcon, FileIcon, ModalDialog, TrashIcon } from '../../ui';
import type { AttachmentCache } from '../gallery/attachment-cache';
import { formatByteSize } from '../gallery/formatting';
import {
  createPanelController,
  type PanelAttachmentsApi,
  type PanelController,
  type PanelRow,
  type SaveFile,
} from './attachments-panel-controller';
import './attachments.css';

export interface AttachmentsPanelProps {
  readonly open: boolean;
  readonly client: { readonly attachments: PanelAttachmentsApi } | null;
  readonly repository: AttachmentCache;
  readonly signedIn: boolean;
  readonly nodeId: string;
  readonly onClose: () => void;
  readonly onCount: (count: number) => void;
  readonly saveFile?: SaveFile;
}

export function AttachmentsPanel(props: AttachmentsPanelProps) {
  const { t } = useTranslator();
  const latest = useRef(props);
  latest.current = props;
  const controller = useMemo(
    () =>
      createPanelController({
        attachments: () => latest.current.client?.attachments ?? null,
        cache: props.repository,
        signedIn: () => latest.current.signedIn,
        get saveFile() {
          return latest.current.saveFile;
        },
        onCount: (count) => latest.current.onCount(count),
        translate: (key) => t(key),
      }),
    [props.repository],
  );
  useEffect(() => {
    if (!props.open) return undefined;
    void controller.open(props.nodeId);
    return () => controller.close();
  }, [controller, props.open, props.nodeId]);

  const state = useStore(controller.store);
  return (
    <ModalDialog
      open={props.open}
      onClose={props.onClose}
      labelledBy="attachments-title"
      role="dialog"
      className="attachments-dialog"
      containFocus
    >
      {state.preview === null ? (
        <PanelList controller={controller} signedIn={props.signedIn} onClose={props.onClose} />
      ) : (
        <div class="attachments-preview">
          <div class="attachments-preview-head">
            <button type="button" class="btn-secondary" onClick={() => controller.back()}>
              {t('attachments.back')}
            </button>
            <h2 id="attachments-title" title={state.preview.name}>
              {state.preview.name}
            </h2>
          </div>
          <PreviewBody controller={controller} />
        </div>
      )}
    </ModalDialog>
  );
}

function PreviewBody({ controller }: { controller: PanelController }) {
  const { t } = useTranslator();
  const preview = useStore(controller.store).preview;
  if (preview === null) return null;
  if (preview.error !== null)
    return (
      <p class="form-error" role="alert">
        {preview.error}
      </p>
    );
  if (preview.url === null) return <p class="attachments-status">{t('attachments.loading')}</p>;
  return (
    <img
      class="attachments-preview-image"
      src={preview.url}
      alt={preview.name}
      onError={() => controller.previewNotShown(t('attachments.imageDisplayFailed'))}
    />
  );
}

function PanelList({
  controller,
  signedIn,
  onClose,
}: {
  controller: PanelController;
  signedIn: boolean;
  onClose: () => void;
}) {
  const { t } = useTranslator();
  const state = useStore(controller.store);
  const fileInput = useRef<HTMLInputElement>(null);
  const empty = state.rows.length === 0 && state.uploads.length === 0;
  return (
    <>
      <h2 id="attachments-title">{t('attachments.title')}</h2>
      {state.loadError !== null ? (
        <p class="form-error" role="alert">
          {state.loadError}
        </p>
      ) : !state.loaded ? (
        <p class="attachments-status">{t('attachments.loading')}</p>
      ) : empty ? (
        <p class="attachments-status">{t(signedIn ? 'attachments.empty' : 'attachments.emptyOffline')}</p>
      ) : (
        <ul class="attachments-list">
          {state.rows.map((row) => (
            <AttachmentLine key={row.attachmentId} row={row} controller={controller} signedIn={signedIn} />
          ))}
          {state.uploads.map((line) => (
            <li key={line.key} class="attachments-row is-upload">
              <FileIcon size={16} aria-hidden="true" />
              <span class="attachments-name" title={line.name}>
                {line.name}
              </span>
              {line.error !== null ? (
                <span class="form-error" role="alert">
                  {line.error}
                </span>
              ) : (
                <span class="attachments-size">
                  {t('attachments.uploading', { percent: Math.round(line.percent) })}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      {state.downloadError !== null && (
        <p class="form-error" role="alert">
          {state.downloadError}
        </p>
      )}
      {!signedIn && state.rows.length > 0 && <p class="attachments-hint">{t('attachments.offlineHint')}</p>}
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" onClick={onClose}>
          {t('dialogs.close')}
        </button>
        {signedIn && (
          <>
            <button type="button" class="btn-primary" onClick={() => fileInput.current?.click()}>
              {t('attachments.addFiles')}
            </button>
            <input
              ref={fileInput}
              type="file"
              multiple
              hidden
              data-testid="attachments-file-input"
              onChange={(event) => {
                const input = event.currentTarget;
                const files = [...(input.files ?? [])];
                // Cleared so that choosing the same file again is a new choice.
                input.value = '';
                if (files.length > 0) controller.upload(files);
              }}
            />
          </>
        )}
      </div>
    </>
  );
}

function AttachmentLine({
  row,
  controller,
  signedIn,
}: {
  row: PanelRow;
  controller: PanelController;
  signedIn: boolean;
}) {
  const { t } = useTranslator();
  const state = useStore(controller.store);
  const name = row.metadata.filename;
  const available = signedIn || row.saved;
  const unavailableTitle = available ? undefined : t('attachments.notSavedSignIn');
  if (state.confirming === row.attachmentId) {
    return (
      <li class="attachments-row is-confirming">
        <FileIcon size={16} aria-hidden="true" />
        <span class="attachments-name" title={name}>
          {name}
        </span>
        {state.deleteError !== null && (
          <span class="form-error" role="alert">
            {state.deleteError}
          </span>
        )}
        <button
          type="button"
          class="btn-secondary"
          disabled={state.deleting}
          onClick={() => controller.askDelete(null)}
        >
          {t('dialogs.cancel')}
        </button>
        <button
          type="button"
          class="btn-danger"
          disabled={state.deleting}
          onClick={() => void controller.confirmDelete()}
        >
          {state.deleting ? t('attachments.deleting') : t('attachments.delete')}
        </button>
      </li>
    );
  }
  return (
    <li class={`attachments-row${available ? '' : ' is-unavailable'}`}>
      <FileIcon size={16} aria-hidden="true" />
      <span class="attachments-name" title={name}>
        {name}
      </span>
      <span class="attachments-size">
        {available ? formatByteSize(row.metadata.size) : t('attachments.notOnThisMac')}
      </span>
      {row.metadata.mimeType.startsWith('image/') && (
        <button
          type="button"
          class="icon-button"
          aria-label={t('attachments.previewAria', { name })}
          title={unavailableTitle ?? t('attachments.previewAria', { name })}
          disabled={!available}
          onClick={() => void controller.showPreview(row)}
        >
          <EyeIcon size={15} aria-hidden="true" />
        </button>
      )}
      <button
        type="button"
        class="icon-button"
        aria-label={t('attachments.downloadAria', { name })}
        title={unavailableTitle ?? t('attachments.downloadAria', { name })}
        disabled={!available || state.downloading === row.attachmentId}
        onClick={() => void controller.download(row)}
      >
        <DownloadIcon size={15} aria-hidden="true" />
      </button>
      {signedIn && (
        <button
          type="button"
          class="icon-button"
          aria-label={t('attachments.deleteAria', { name })}
          title={t('attachments.deleteAria', { name })}
          onClick={() => controller.askDelete(row.attachmentId)}
        >
          <TrashIcon size={15} aria-hidden="true" />
        </button>
      )}
    </li>
  );
}
