// The workspace's content pane: the open note's title, the editor of its type, the notices about changes made
// elsewhere and conflicts, and the status bar with the save state and the note's statistics.
import type { Editor } from '@tiptap/core';
import type { ComponentChildren } from 'preact';
import { forwardRef } from 'preact/compat';
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { intlLocale, shortcutLabel, useTranslator } from '../../i18n';
import { useStore } from '../../state';
import { CheckIcon, EyeIcon, ProgressIndicator, progressPercent, WarningIcon } from '../../ui';
import { EditorToolbar } from '../editor/editor-toolbar';
import { PlainTextEditor } from '../editor/plain-text-editor';
import { RichTextEditor, type RichTextEditorHandle } from '../editor/rich-text-editor';
import type { PrintModel } from '../print/print-note';
import { createNoteHostController, type HostRepository, type NoteHostController } from './note-host-controller';
import type { TodoEditorHandle } from '../todo/todo-editor-controller';
import { currentBody, type NoteHostState } from './note-host-state';
import { NoteEmptyState } from './NoteEmptyState';
import { noteSize, utf8ByteLength } from './note-stats';
import './note-host.css';

export type { HostRepository } from './note-host-controller';

/** The open item as the workspace's tree holds it. */
export interface HostTreeItem {
  readonly id: string;
  readonly name: string;
  readonly kind: string;
  readonly sharedFromOthers?: true;
  readonly sharePermission?: string;
}

/** What the host uses of the service client. */
export interface HostClient {
  isAuthenticated(): boolean;
  readonly attachments: { listAttachments(nodeId: string): Promise<readonly unknown[]> };
}

/** What the to-do slot is given; the slot reports its handle through `registerHandle`. */
export interface TodoSlotProps {
  readonly nodeId: string;
  readonly client: HostClient | null;
  readonly repository: HostRepository;
  readonly signedIn: boolean;
  readonly content: unknown;
  readonly editable: boolean;
  readonly title: string;
  /** The list met a version conflict: the host loads the note again. */
  readonly onConflict: () => void;
  readonly registerHandle: (handle: TodoEditorHandle | null) => void;
}

/** What the gallery slot is given; the view is made anew for every opening. */
export interface GallerySlotProps {
  readonly nodeId: string;
  readonly repository: HostRepository;
  readonly signedIn: boolean;
  readonly content: unknown;
  readonly editable: boolean;
}

/** What the attachments dialog is given; the count goes to the toolbar's badge. */
export interface AttachmentsSlotProps {
  readonly open: boolean;
  readonly nodeId: string;
  readonly repository: HostRepository;
  readonly signedIn: boolean;
  readonly onClose: () => void;
  readonly onCount: (count: number) => void;
}

export interface NoteEditorHostProps {
  readonly client: HostClient | null;
  readonly repository: HostRepository;
  readonly signedIn: boolean;
  /** The open note has an outbox entry in conflict. */
  readonly conflict: boolean;
  /** The open note has an outbox entry not yet synced and not in conflict. */
  readonly pendingSync: boolean;
  readonly onVaultChanged: () => void;
  /** Raised by the workspace whenever the set of local nodes may have changed. */
  readonly vaultRevision: number;
  readonly node: HostTreeItem | null;
  readonly onLabelChanged: (nodeId: string, label: string) => void;
  readonly onShare?: () => void;
  /** The to-do editor, once one is built; without it a to-do list shows its title and a line saying so. */
  readonly renderTodo?: (props: TodoSlotProps) => ComponentChildren;
  /** The gallery view; without it a gallery shows a line saying it is kept as it is. */
  readonly renderGallery?: (props: GallerySlotProps) => ComponentChildren;
  /** The attachments dialog of rich-text notes; without it the toolbar has no attachments button. */
  readonly renderAttachments?: (props: AttachmentsSlotProps) => ComponentChildren;
}

/** How the workspace drives the open note. */
export interface NoteEditorHostHandle {
  tryLeave(): Promise<boolean>;
  saveFromMenu(): void;
  getPrintModel(): PrintModel | null;
  canPrintForMenu(): boolean;
  isDirtyForMenu(): boolean;
  reloadNote(): void;
  commitDraft(): Promise<void>;
}

const SAVE_SHORTCUT = 'Ctrl+S'; // written in the interface language by shortcutLabel

function isEditable(node: HostTreeItem | null): boolean {
  return node !== null && !(node.sharedFromOthers === true && node.sharePermission === 'view');
}

function NoteStats({ state, locale }: { state: NoteHostState; locale: string }) {
  const { t } = useTranslator();
  const body = currentBody(state);
  const editor = state.load.phase === 'ready' ? state.load.editor : null;
  const characters = editor === 'rich_text' ? state.richCharacters : body.length;
  const { unit, size } = noteSize(utf8ByteLength(body), locale);
  const sizeKey =
    unit === 'bytes' ? 'note.sizeBytes' : unit === 'kilobytes' ? 'note.sizeKilobytes' : 'note.sizeMegabytes';
  return (
    <span class="note-stats" role="group" aria-label={t('note.statsLabel')}>
      <span>{t('editor:noteEditor.charCount', { count: characters })}</span>
      <span>{t(sizeKey, { size })}</span>
      <span>UTF-8</span>
    </span>
  );
}

function SaveState({
  state,
  pendingSync,
  controller,
}: {
  state: NoteHostState;
  pendingSync: boolean;
  controller: NoteHostController;
}) {
  const { t } = useTranslator();
  switch (state.save) {
    case 'saving':
      return (
        <button type="button" class="btn-secondary save-button is-busy" disabled>
          <span class="spinner" aria-hidden="true" />
          {t('note.saving')}
        </button>
      );
    case 'error':
      return (
        <span class="save-error" role="alert">
          <span>{state.saveError ?? t('editor:autoSave.error')}</span>
          {state.saveConflict ? (
            <button type="button" class="link-button" onClick={() => controller.reloadNote()}>
              {t('editor:conflict.reload')}
            </button>
          ) : (
            <button
              type="button"
              class="link-button"
              title={t('note.retrySave', { shortcut: shortcutLabel(SAVE_SHORTCUT, t) })}
              onClick={() => void controller.save()}
            >
              {t('note.retry')}
            </button>
          )}
        </span>
      );
    case 'dirty':
      return (
        <button
          type="button"
          class="btn-primary save-button"
          title={t('editor:noteEditor.saveTooltipUnsaved', { shortcut: shortcutLabel(SAVE_SHORTCUT, t) })}
          onClick={() => void controller.save()}
        >
          {t('editor:noteEditor.save')}
          <kbd class="keycap">{shortcutLabel(SAVE_SHORTCUT, t)}</kbd>
        </button>
      );
    case 'idle':
    case 'saved':
      return (
        <span class="save-done" title={t(pendingSync ? 'note.savedLocallyHint' : 'note.savedSyncedHint')}>
          <CheckIcon size={13} aria-hidden="true" />
          {t(pendingSync ? 'note.savedLocally' : 'note.saved')}
        </span>
      );
  }
}

export const NoteEditorHost = forwardRef<NoteEditorHostHandle, NoteEditorHostProps>(
  function NoteEditorHost(props, ref) {
    const { t } = useTranslator();
    const propsRef = useRef(props);
    propsRef.current = props;
    const richHandle = useRef<RichTextEditorHandle | null>(null);
    const [richEditor, setRichEditor] = useState<Editor | null>(null);

    const controller = useMemo(
      () =>
        createNoteHostController({
          repository: props.repository,
          listServiceAttachments: (nodeId) =>
            propsRef.current.client?.attachments.listAttachments(nodeId) ?? Promise.resolve([]),
          context: () => {
            const p = propsRef.current;
            return {
              node: p.node,
              signedIn: p.signedIn,
              conflict: p.conflict,
              pendingSync: p.pendingSync,
              editable: isEditable(p.node),
            };
          },
          onVaultChanged: () => propsRef.current.onVaultChanged(),
          onLabelChanged: (nodeId, label) => propsRef.current.onLabelChanged(nodeId, label),
          translate: (key, values) => t(key, values),
        }),
      [props.repository],
    );
    const state = useStore(controller.store);
    const [attachmentsOpen, setAttachmentsOpen] = useState(false);

    useImperativeHandle(
      ref,
      () => ({
        tryLeave: controller.tryLeave,
        saveFromMenu: controller.saveFromMenu,
        getPrintModel: controller.getPrintModel,
        canPrintForMenu: controller.canPrintForMenu,
        isDirtyForMenu: controller.isDirtyForMenu,
        reloadNote: controller.reloadNote,
        commitDraft: controller.commitDraft,
      }),
      [controller],
    );

    const node = props.node;
    const nodeId = node?.id ?? null;
    useLayoutEffect(() => void controller.open(propsRef.current.node), [controller, nodeId]);
    useEffect(() => setAttachmentsOpen(false), [nodeId]);
    useEffect(() => {
      if (node !== null) controller.nodeRenamed(node.name);
    }, [controller, node?.name]);
    const firstRevision = useRef(true);
    useEffect(() => {
      if (firstRevision.current) {
        firstRevision.current = false;
        return;
      }
      void controller.checkChangedElsewhere();
    }, [controller, props.vaultRevision]);

    if (node === null || state.nodeId === null) {
      return <NoteEmptyState />;
    }

    const editable = isEditable(node);
    const load = state.load;
    const editor = load.phase === 'ready' ? load.editor : null;
    const showToolbar = editable && editor === 'rich_text';
    const showAttachments = props.signedIn || state.attachmentCount > 0;
    const locale = intlLocale();
    const dirty = state.save === 'dirty';

    let body: ComponentChildren;
    switch (load.phase) {
      case 'idle':
      case 'loading': {
        const total = load.phase === 'loading' ? load.total : 0;
        const loaded = load.phase === 'loading' ? load.loaded : 0;
        const percent = progressPercent(loaded, total);
        const detail =
          percent === null ? '' : new Intl.NumberFormat(locale, { style: 'percent' }).format(percent / 100);
        body = (
          <div class="note-host-progress">
            <ProgressIndicator
              label={t('note.downloading')}
              done={total > 0 ? loaded : 0}
              total={total > 0 ? total : 1}
              detail={detail}
            />
          </div>
        );
        break;
      }
      case 'decrypting':
        body = (
          <div class="note-host-progress">
            <ProgressIndicator label={t('note.decrypting')} detail="" />
          </div>
        );
        break;
      case 'error':
        body = (
          <div class="note-host-failure" role="alert">
            <WarningIcon size={22} aria-hidden="true" />
            <h3>{t('note.openFailedTitle')}</h3>
            <p>{load.message}</p>
          </div>
        );
        break;
      case 'ready':
        body = (
          <EditorOfType
            key={state.loadSerial}
            state={state}
            props={props}
            editable={editable}
            controller={controller}
            richHandle={richHandle}
            onRichEditor={setRichEditor}
          />
        );
        break;
    }

    return (
      <section class="note-host" aria-label={state.title}>
        {(node.sharedFromOthers === true && !editable) ||
        (!showToolbar && (props.onShare !== undefined || editor === 'rich_text')) ? (
          <div class="note-host-actions">
            {!editable && (
              <span class="view-only" title={t('note.viewOnlyHint')}>
                <EyeIcon size={13} aria-hidden="true" />
                {t('note.viewOnly')}
              </span>
            )}
            {!showToolbar && props.onShare !== undefined && (
              <button type="button" class="btn-secondary" onClick={props.onShare}>
                {t('editor:toolbar.share')}
              </button>
            )}
          </div>
        ) : null}
        <input
          class="note-title"
          type="text"
          value={state.title}
          readOnly={!editable}
          aria-label={t('note.titleLabel')}
          placeholder={t('editor:noteEditor.untitled')}
          onInput={(event) => controller.setTitle(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.currentTarget.blur();
            else if (event.key === 'Escape') {
              controller.resetTitle();
              event.currentTarget.blur();
            }
          }}
        />
        {showToolbar && load.phase === 'ready' && (
          <EditorToolbar
            editor={richEditor}
            onInsertImage={(file) => void richHandle.current?.insertImage(file)}
            {...(showAttachments ? { attachmentCount: state.attachmentCount } : {})}
            {...(showAttachments && props.renderAttachments !== undefined
              ? { onAttachmentsClick: () => setAttachmentsOpen(true) }
              : {})}
            {...(props.onShare !== undefined ? { onShareClick: props.onShare } : {})}
          />
        )}
        {state.changedElsewhere && !props.conflict && load.phase === 'ready' && (
          <div class="note-notice" role="status">
            <span>{t('note.changedElsewhere')}</span>
            <button type="button" class="btn-secondary" onClick={() => controller.reloadNote()}>
              {t('note.loadOtherVersion')}
            </button>
            <button type="button" class="link-button" onClick={() => controller.hideChangedElsewhere()}>
              {t('note.keepEditing')}
            </button>
          </div>
        )}
        {props.conflict && load.phase === 'ready' && (
          <div class="note-conflict" role="alert">
            <span>{state.resolveError ?? t(props.signedIn ? 'note.conflictSignedIn' : 'note.conflictSignedOut')}</span>
            {props.signedIn && (
              <>
                <button
                  type="button"
                  class="btn-secondary"
                  disabled={state.resolving || dirty}
                  title={dirty ? t('note.saveEditsFirst') : undefined}
                  onClick={() => void controller.resolveConflict('mine')}
                >
                  {t('editor:conflict.keepMine')}
                </button>
                <button
                  type="button"
                  class="btn-secondary"
                  disabled={state.resolving || dirty}
                  title={dirty ? t('note.saveEditsFirst') : undefined}
                  onClick={() => void controller.resolveConflict('server')}
                >
                  {t('note.useServerVersion')}
                </button>
              </>
            )}
          </div>
        )}
        <div class="note-host-body">{body}</div>
        {load.phase === 'ready' && (
          <footer class="note-status">
            <SaveState state={state} pendingSync={props.pendingSync} controller={controller} />
            {(editor === 'rich_text' || editor === 'plain_text') && <NoteStats state={state} locale={locale} />}
          </footer>
        )}
        {editor === 'rich_text' &&
          props.renderAttachments?.({
            open: attachmentsOpen,
            nodeId: node.id,
            repository: props.repository,
            signedIn: props.signedIn,
            onClose: () => setAttachmentsOpen(false),
            onCount: (count) => controller.store.apply({ type: 'attachments', count }),
          })}
        {state.leavePrompt && (
          <div class="confirm-backdrop">
            <div class="confirm-dialog" role="alertdialog" aria-labelledby="leave-title" aria-describedby="leave-body">
              <h2 id="leave-title">{t('note.leaveTitle')}</h2>
              <p id="leave-body">{t('note.leaveBody')}</p>
              <div class="confirm-actions">
                <button type="button" class="btn-danger" onClick={() => controller.answerLeave('discard')}>
                  {t('note.discard')}
                </button>
                <button type="button" class="btn-secondary" onClick={() => controller.answerLeave('cancel')}>
                  {t('note.keepEditing')}
                </button>
                <button type="button" class="btn-primary" onClick={() => controller.answerLeave('save')}>
                  {t('editor:noteEditor.save')}
                </button>
              </div>
            </div>
          </div>
        )}
      </section>
    );
  },
);

interface EditorOfTypeProps {
  readonly state: NoteHostState;
  readonly props: NoteEditorHostProps;
  readonly editable: boolean;
  readonly controller: NoteHostController;
  readonly richHandle: { current: RichTextEditorHandle | null };
  readonly onRichEditor: (editor: Editor | null) => void;
}

// Each opening (and reload) makes its editor anew: the host keys this by the load serial.
function EditorOfType({ state, props, editable, controller, richHandle, onRichEditor }: EditorOfTypeProps) {
  const { t } = useTranslator();
  const load = state.load;
  if (load.phase !== 'ready' || state.nodeId === null) return null;
  switch (load.editor) {
    case 'rich_text':
      return (
        <RichTextEditor
          ref={richHandle}
          initialHtml={load.text}
          editing={editable}
          onUpdate={(html) => controller.changeBody(html)}
          onEdit={() => controller.richBodyEdited()}
          onEditorReady={(editor) => {
            onRichEditor(editor);
            const handle = richHandle.current;
            controller.richEditorReady(
              editor === null || handle === null
                ? null
                : {
                    getHTML: () => handle.getHTML(),
                    flush: () => handle.flush(),
                    setContent: (html) => handle.setContent(html),
                    getText: () => editor.getText(),
                  },
            );
          }}
        />
      );
    case 'plain_text':
      return (
        <PlainTextEditor text={state.plainText} editable={editable} onChange={(text) => controller.changeBody(text)} />
      );
    case 'todo':
      if (props.renderTodo !== undefined)
        return (
          <>
            {props.renderTodo({
              nodeId: state.nodeId,
              client: props.client,
              repository: props.repository,
              signedIn: props.signedIn,
              content: load.content,
              editable,
              title: state.title,
              onConflict: () => controller.reloadNote(),
              registerHandle: (handle) => controller.setTodoEditor(handle),
            })}
          </>
        );
      return <p class="note-no-editor">{t('note.noTodoEditor')}</p>;
    case 'gallery':
      if (props.renderGallery !== undefined)
        return (
          <>
            {props.renderGallery({
              nodeId: state.nodeId,
              repository: props.repository,
              signedIn: props.signedIn,
              content: load.content,
              editable,
            })}
          </>
        );
      return <p class="note-no-editor">{t('note.noGalleryEditor')}</p>;
  }
}
