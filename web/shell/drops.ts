import type { Unsubscribe } from './bridge';
import type { DragDropEvent } from './window';

// Files and text dropped on the main window become captures. Files arrive through the host, which sees the
// drag's paths (the page itself never gets dropped files' paths: WebKit hands it a "text/uri-list" with the file
// addresses hidden and no "Files" type). A drag the host reports with paths is therefore taken as files only, never
// as text. Text dragged in from another application arrives through the page's own drag events. Image files
// dropped on an editable rich-text editor are left to the editor, as is any text dropped inside an editor.

export const DROP_ACTIVE_CLASS = 'capture-drop-active';
const IMAGE_PATH = /\.(jpe?g|png|gif|webp|heic|heif|avif)$/i;
/** The rich-text editor's content element (the editor's marker class); editable while contenteditable="true". */
export const RICH_EDITOR_SELECTOR = '.ProseMirror';

export function isImagePath(path: string): boolean {
  return IMAGE_PATH.test(path);
}

export interface DropCaptureDependencies {
  readonly document: Document;
  onNativeDrag(handler: (event: DragDropEvent) => void): Promise<Unsubscribe>;
  devicePixelRatio(): number;
  capturePaths(paths: readonly string[]): Promise<unknown>;
  captureText(text: string): Promise<unknown>;
  /** A capture was refused: the command's error. */
  reportFailure(error: unknown): void;
}

function isOverEditableEditor(doc: Document, x: number, y: number): boolean {
  return doc.elementFromPoint(x, y)?.closest(`${RICH_EDITOR_SELECTOR}[contenteditable="true"]`) != null;
}

/** Whether the editor under the point takes the files itself: all of them images, dropped on an editable editor. */
export function leftToEditor(doc: Document, paths: readonly string[], x: number, y: number): boolean {
  return paths.length > 0 && paths.every(isImagePath) && isOverEditableEditor(doc, x, y);
}

/** The text a drop carries: the first address of a URI list (comments skipped), else the plain text, trimmed. */
export function droppedText(data: Pick<DataTransfer, 'getData'>): string {
  const uri = data
    .getData('text/uri-list')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== '' && !line.startsWith('#'));
  return (uri ?? data.getData('text/plain')).trim();
}

/** Installs the drop capture; the returned function removes it. */
export function installDropCapture(deps: DropCaptureDependencies): () => void {
  const doc = deps.document;
  const body = doc.body;
  const highlight = (on: boolean) => body.classList.toggle(DROP_ACTIVE_CLASS, on);
  const report = (capture: Promise<unknown>) => {
    capture.catch((error: unknown) => deps.reportFailure(error));
  };

  // Files, through the host.
  let nativePaths: readonly string[] = [];
  const filesWanted = (paths: readonly string[], position: { x: number; y: number }) => {
    const ratio = deps.devicePixelRatio() || 1;
    return paths.length > 0 && !leftToEditor(doc, paths, position.x / ratio, position.y / ratio);
  };
  const onNative = (event: DragDropEvent) => {
    switch (event.type) {
      case 'enter':
        nativePaths = event.paths;
        highlight(filesWanted(nativePaths, event.position));
        break;
      case 'over':
        highlight(filesWanted(nativePaths, event.position));
        break;
      case 'leave':
        nativePaths = [];
        highlight(false);
        break;
      case 'drop':
        nativePaths = [];
        highlight(false);
        if (filesWanted(event.paths, event.position)) report(deps.capturePaths(event.paths));
        break;
    }
  };
  let stopNative: Unsubscribe | null = null;
  let removed = false;
  deps
    .onNativeDrag(onNative)
    .then((stop) => (removed ? stop() : (stopNative = stop)))
    .catch((error: unknown) => console.error('Could not listen for dropped files:', error));

  // Text, through the page.
  let dragFromInside = false;
  const acceptable = (event: DragEvent) => {
    const data = event.dataTransfer;
    if (dragFromInside || nativePaths.length > 0 || data === null) return false;
    const types = [...data.types];
    if (types.includes('Files')) return false;
    if (!types.includes('text/plain') && !types.includes('text/uri-list')) return false;
    const target = event.target instanceof Element ? event.target : null;
    return target?.closest(RICH_EDITOR_SELECTOR) == null;
  };
  const listeners: Array<[string, (event: DragEvent) => void]> = [
    ['dragstart', () => (dragFromInside = true)],
    ['dragend', () => (dragFromInside = false)],
    [
      'dragover',
      (event) => {
        if (!acceptable(event)) return;
        event.preventDefault();
        highlight(true);
      },
    ],
    [
      'dragleave',
      (event) => {
        if (event.relatedTarget === null && nativePaths.length === 0) highlight(false);
      },
    ],
    [
      'drop',
      (event) => {
        if (!acceptable(event) || event.dataTransfer === null) return;
        event.preventDefault();
        highlight(false);
        const text = droppedText(event.dataTransfer);
        if (text !== '') report(deps.captureText(text));
      },
    ],
  ];
  // addEventListener types a listener only for a literal event name; these are drag events under varying names.
  for (const [name, listener] of listeners) doc.addEventListener(name, listener as EventListener);

  return () => {
    removed = true;
    stopNative?.();
    for (const [name, listener] of listeners) doc.removeEventListener(name, listener as EventListener);
    highlight(false);
  };
}
