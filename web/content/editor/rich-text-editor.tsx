// The rich-text editor of a note: the toolkit's editor over our schema, a registry of the note's pictures, and the
// stored form going in and out. The host keeps a handle for saving, reloading and inserting pictures.
import { createDocument, Editor } from '@tiptap/core';
import { forwardRef } from 'preact/compat';
import { useEffect, useImperativeHandle, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { applyEditedPicture } from './editor-actions';
import { EmbeddedImageRegistry } from './embedded-images';
import { createEditorExtensions } from './extensions';
import { insertPictureFile, type PicturePreparer } from './picture-input';
import { type HostDropSource, pictureOfHostDrop } from './host-drops';
import { ImageContextBar, type SelectedPicture } from './image-context-bar';
import { ImageEditDialog } from './image-edit-dialog';
import { loadStoredHtml, toStoredHtml } from './stored-html';
import { TableContextBar } from './table-context-bar';
import './editor.css';

export interface RichTextEditorProps {
  /** The stored HTML of the note. */
  initialHtml: string;
  /** Whether the document may be changed. */
  editing: boolean;
  /**
   * The note's stored HTML once the document has changed and typing pauses (`STORED_HTML_PAUSE_MS`), or at once
   * when the handle's `flush` asks for it. Writing the whole note out costs time in proportion to the note, so it
   * is not done per key: a key's character reaches the screen without waiting for it.
   */
  onUpdate?: (html: string) => void;
  /** Every change of the document, at once and without the HTML (cheap enough for each key). */
  onEdit?: () => void;
  /** The editor once it exists, and null when it closes. */
  onEditorReady?: (editor: Editor | null) => void;
  /** Makes a picture file small enough to embed (tests give their own). */
  prepare?: PicturePreparer;
  /** Files dropped from other programs, as the host reports them; a picture dropped over the editor goes in. */
  hostDrops?: HostDropSource;
  children?: never;
}

export interface RichTextEditorHandle {
  /** The current HTML in stored form; '' without an editor. */
  getHTML: () => string;
  /** Hands on the stored HTML of a change not yet reported through `onUpdate`, now; does nothing otherwise. */
  flush: () => void;
  /** Replaces the document with stored HTML, without reporting it as a change. */
  setContent: (html: string) => void;
  /** Inserts a picture file at the selection: true when it was a picture and there is an editor. */
  insertImage: (file: File) => Promise<boolean>;
  readonly editor: Editor | null;
}

/** How long typing pauses before the stored HTML of the changes is handed on. */
export const STORED_HTML_PAUSE_MS = 300;

interface EditorSession {
  editor: Editor;
  registry: EmbeddedImageRegistry;
  /** The timer of a change whose stored HTML is not handed on yet; null when nothing waits. */
  pending: ReturnType<typeof setTimeout> | null;
}

function cancelPending(session: EditorSession): void {
  if (session.pending !== null) clearTimeout(session.pending);
  session.pending = null;
}

// Another version of the note replaces the document: without reporting a change, and outside the undo history,
// so that undo never brings back the version that was replaced.
function replaceDocument(editor: Editor, html: string): void {
  const doc = createDocument(html, editor.schema);
  const tr = editor.state.tr.replaceWith(0, editor.state.doc.content.size, doc.content);
  editor.view.dispatch(tr.setMeta('addToHistory', false).setMeta('preventUpdate', true));
}

export const RichTextEditor = forwardRef<RichTextEditorHandle, RichTextEditorProps>(function RichTextEditor(
  { initialHtml, editing, onUpdate, onEdit, onEditorReady, prepare, hostDrops },
  ref,
) {
  const { t } = useTranslator();
  const mount = useRef<HTMLDivElement>(null);
  const session = useRef<EditorSession | null>(null);
  const [live, setLive] = useState<EditorSession | null>(null);
  const [pictureToEdit, setPictureToEdit] = useState<SelectedPicture | null>(null);
  const callbacks = useRef({ onUpdate, onEdit, onEditorReady });
  callbacks.current = { onUpdate, onEdit, onEditorReady };
  const label = t('note.contentLabel');

  useEffect(() => {
    const element = mount.current;
    if (element === null) return undefined;
    const registry = new EmbeddedImageRegistry();
    const editor = new Editor({
      element,
      extensions: createEditorExtensions({ registry, ...(prepare ? { prepare } : {}) }),
      content: loadStoredHtml(initialHtml, registry),
      editable: editing,
      editorProps: {
        attributes: { class: 'qm-rich-text', role: 'textbox', 'aria-multiline': 'true', 'aria-label': label },
      },
      onUpdate: () => {
        const current = session.current;
        if (current === null) return;
        cancelPending(current);
        current.pending = setTimeout(() => handOn(current), STORED_HTML_PAUSE_MS);
        callbacks.current.onEdit?.();
      },
    });
    session.current = { editor, registry, pending: null };
    setLive(session.current);
    callbacks.current.onEditorReady?.(editor);
    return () => {
      if (session.current !== null) cancelPending(session.current);
      session.current = null;
      setLive(null);
      callbacks.current.onEditorReady?.(null);
      editor.destroy();
      registry.releaseAll();
    };
    // The editor is made once per mount; the host mounts a new one for another note.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Writes out the stored HTML of the changes made since the last time.
  function handOn(current: EditorSession): void {
    cancelPending(current);
    if (current.editor.isDestroyed) return;
    callbacks.current.onUpdate?.(toStoredHtml(current.editor.getHTML(), current.registry));
  }

  useEffect(() => {
    const current = session.current?.editor;
    if (current !== undefined && current.isEditable !== editing) current.setEditable(editing, false);
  }, [editing]);

  useEffect(() => {
    session.current?.editor.setOptions({
      editorProps: {
        attributes: { class: 'qm-rich-text', role: 'textbox', 'aria-multiline': 'true', 'aria-label': label },
      },
    });
  }, [label]);

  useEffect(() => {
    if (hostDrops === undefined || live === null) return undefined;
    return hostDrops.subscribe((drop) => {
      if (!live.editor.isEditable || live.editor.isDestroyed) return;
      void pictureOfHostDrop(drop, live.editor.view.dom, hostDrops.read).then((found) => {
        if (found !== null && !live.editor.isDestroyed) {
          void insertPictureFile(live.editor, live.registry, found.file, prepare, found.point);
        }
      });
    });
  }, [hostDrops, live, prepare]);

  useImperativeHandle(
    ref,
    () => ({
      getHTML: () => {
        const current = session.current;
        return current === null ? '' : toStoredHtml(current.editor.getHTML(), current.registry);
      },
      flush: () => {
        const current = session.current;
        if (current !== null && current.pending !== null) handOn(current);
      },
      setContent: (html: string) => {
        const current = session.current;
        if (current === null) return;
        // The replaced document's changes are not handed on: the new one is what the caller stored.
        cancelPending(current);
        replaceDocument(current.editor, loadStoredHtml(html, current.registry));
      },
      insertImage: async (file: File) => {
        const current = session.current;
        if (current === null) return false;
        return insertPictureFile(current.editor, current.registry, file, prepare);
      },
      get editor() {
        return session.current?.editor ?? null;
      },
    }),
    [prepare],
  );

  return (
    <div class="qm-rich-text-editor">
      <div class="qm-editor-surface" ref={mount} />
      {live !== null && editing ? (
        <>
          <ImageContextBar editor={live.editor} onEdit={setPictureToEdit} />
          <TableContextBar editor={live.editor} />
        </>
      ) : null}
      <ImageEditDialog
        src={pictureToEdit?.src ?? null}
        onClose={() => {
          setPictureToEdit(null);
          live?.editor.commands.focus();
        }}
        onApply={(result) => {
          const picture = pictureToEdit;
          setPictureToEdit(null);
          if (live !== null && picture !== null) {
            applyEditedPicture(live.editor, live.registry, picture.position, picture.src, result);
            live.editor.commands.focus();
          }
        }}
      />
    </div>
  );
});
