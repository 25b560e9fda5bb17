// The editors on the bench: the rich-text editor under its toolbar, and the plain-text editor. "&lang=" picks the
// interface language, "&toolbar=<px>" the toolbar's width, "&note=empty|sample" the first content.
import type { Editor } from '@tiptap/core';
import { useRef, useState } from 'preact/hooks';

import { type HostDrop, type HostDropSource, loadEditorParts, type RichTextEditorHandle } from '../content';
import { setUiLanguage } from '../i18n';
import { getCurrentWindow, invokeNative } from '../shell';

const { EditorToolbar, PlainTextEditor, RichTextEditor } = await loadEditorParts();

// The interface language of "&lang=", in place before the page reports itself ready: a test acting at once finds the
// toolbar already in its language, not re-laid out under its pointer.
const benchLanguage = new URLSearchParams(window.location.search).get('lang');
if (benchLanguage !== null) await setUiLanguage(benchLanguage);

// Files dropped on the window from another program, as the host reports them, read back through the host.
const HOST_DROPS: HostDropSource = {
  subscribe: (handler) => {
    let stop: (() => void) | null = null;
    let stopped = false;
    void getCurrentWindow()
      .onDragDropEvent((event) => {
        if (event.type !== 'drop') return;
        const drop = { paths: event.paths, position: event.position };
        window.qmEditor?.hostDrops.push(drop);
        handler(drop);
      })
      .then((unsubscribe) => {
        if (stopped) void unsubscribe();
        else stop = () => void unsubscribe();
      });
    return () => {
      stopped = true;
      stop?.();
    };
  },
  read: (path) => invokeNative('dropped_file_read', { path }),
};

export interface EditorBench {
  handle: RichTextEditorHandle | null;
  /** Length of the stored HTML of every onUpdate, newest last, with the time it came (the texts themselves would
   * keep megabytes alive per key press in the typing benchmark). */
  updates: { length: number; at: number }[];
  /** When each key went down, oldest first. */
  keysAt: number[];
  /** When the frame after each key press was painted, oldest first: the next animation frame (which comes after the
   * key's task, its input event and the editor's handling of it), then the first task after that frame's layout and
   * paint. */
  paintsAt: number[];
  /** The drops the host reported. */
  hostDrops: HostDrop[];
  /** What the page's content security policy refused while the editors ran. */
  refused: string[];
}

declare global {
  interface Window {
    qmEditor?: EditorBench;
  }
}

const TINY_PICTURE =
  'data:image/svg+xml;base64,' +
  btoa(
    '<svg xmlns="http://www.w3.org/2000/svg" width="480" height="240"><rect width="480" height="240" fill="#5b8def"/>' +
      '<circle cx="120" cy="120" r="70" fill="#fef08a"/><rect x="260" y="60" width="160" height="120" fill="#16a34a"/></svg>',
  );

export const SAMPLE_NOTE =
  '<h1>Weekly plan</h1><p>Things to sort out <strong>before Friday</strong>, with a <a href="https://example.org">link</a>.</p>' +
  '<div data-type="callout" data-variant="warning"><p>The rent is due on the first.</p></div>' +
  `<img src="${TINY_PICTURE}" alt="Chart" width="300" data-align="center">` +
  '<table><tbody><tr><th><p>Day</p></th><th><p>Task</p></th><th><p>Who</p></th></tr>' +
  '<tr><td><p>Mon</p></td><td><p>Groceries</p></td><td style="background-color: #dcfce7"><p>Sam</p></td></tr>' +
  '<tr><td><p>Tue</p></td><td><p>Laundry</p></td><td><p>Alex</p></td></tr></tbody></table>' +
  '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>Book tickets</p></li></ul><p></p>';

function bench(): EditorBench {
  if (window.qmEditor === undefined) {
    const state: EditorBench = { handle: null, updates: [], keysAt: [], paintsAt: [], hostDrops: [], refused: [] };
    const painted = new MessageChannel();
    painted.port1.onmessage = () => void state.paintsAt.push(performance.now());
    window.addEventListener(
      'keydown',
      () => {
        state.keysAt.push(performance.now());
        requestAnimationFrame(() => painted.port2.postMessage(null));
      },
      true,
    );
    document.addEventListener('securitypolicyviolation', (event) =>
      state.refused.push(`${event.effectiveDirective} ${event.blockedURI}`),
    );
    window.qmEditor = state;
  }
  return window.qmEditor;
}

export function RichTextEditorView() {
  const params = new URLSearchParams(window.location.search);
  const toolbarWidth = params.get('toolbar');
  const initial = params.get('note') === 'empty' ? '<p></p>' : SAMPLE_NOTE;
  const [editor, setEditor] = useState<Editor | null>(null);
  const state = useRef(bench());
  return (
    <div class="bench bench-editor" style={toolbarWidth ? { width: `${toolbarWidth}px` } : undefined}>
      <EditorToolbar
        editor={editor}
        onInsertImage={(file) => void state.current.handle?.insertImage(file)}
        attachmentCount={2}
        onAttachmentsClick={() => undefined}
        onShareClick={() => undefined}
      />
      <div class="bench-editor-scroll">
        <RichTextEditor
          ref={(handle: RichTextEditorHandle | null) => {
            state.current.handle = handle;
          }}
          initialHtml={initial}
          hostDrops={HOST_DROPS}
          editing
          onEditorReady={setEditor}
          onUpdate={(html) => state.current.updates.push({ length: html.length, at: performance.now() })}
        />
      </div>
    </div>
  );
}

const PLAIN_SAMPLE =
  'Shopping\n\n- oat milk\n- rye bread\n- 2 lemons\n\nA long line that keeps going so that the editor has to wrap it at the edge of the field instead of scrolling sideways.';

export function PlainTextEditorView() {
  const [text, setText] = useState(PLAIN_SAMPLE);
  const readOnly = new URLSearchParams(window.location.search).get('readonly') === '1';
  return (
    <div class="bench bench-editor">
      <PlainTextEditor text={text} editable={!readOnly} onChange={setText} />
    </div>
  );
}
