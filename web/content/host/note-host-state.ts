// What the note editor host shows, as a pure reducer: the load state of the open note, its title and body as
// saved and as edited, the save status and the notices. The controller does the effects and applies events.
import type { NoteEditorKind } from '../formats/node-formats';

export type LoadState =
  | { readonly phase: 'idle' }
  | { readonly phase: 'loading'; readonly loaded: number; readonly total: number }
  | { readonly phase: 'decrypting' }
  | { readonly phase: 'ready'; readonly text: string; readonly content: unknown; readonly editor: NoteEditorKind }
  | { readonly phase: 'error'; readonly message: string };

export type SaveStatus = 'idle' | 'dirty' | 'saving' | 'saved' | 'error';

export interface NoteHostState {
  /** The note being shown; every late answer for another id is dropped. */
  readonly nodeId: string | null;
  /** Raised at each opening and reload, so the editors are made anew. */
  readonly loadSerial: number;
  readonly load: LoadState;
  readonly save: SaveStatus;
  readonly saveError: string | null;
  /** The failed save was refused as a version conflict: Reload is offered in place of Retry. */
  readonly saveConflict: boolean;
  readonly title: string;
  /** The label as last loaded or saved. */
  readonly savedTitle: string;
  /** The body as last loaded or saved (rich text: as the editor writes it once it is ready). */
  readonly savedText: string;
  /** The body as last read from or written to the repository, to tell changes made elsewhere. */
  readonly knownStoredText: string;
  /** The plain-text editor's text. */
  readonly plainText: string;
  /** The editor's latest body when it differs from the saved text. */
  readonly pendingText: string | null;
  /**
   * The rich-text editor changed its document after it last handed on its HTML: the body counts as changed until
   * the HTML comes (the controller asks for it before any step that reads the body).
   */
  readonly bodyStale: boolean;
  /** Characters of the rich editor's plain text (the plain editor's are counted from its text). */
  readonly richCharacters: number;
  readonly changedElsewhere: boolean;
  readonly resolving: boolean;
  readonly resolveError: string | null;
  readonly leavePrompt: boolean;
  readonly attachmentCount: number;
}

export const IDLE_HOST_STATE: NoteHostState = {
  nodeId: null,
  loadSerial: 0,
  load: { phase: 'idle' },
  save: 'idle',
  saveError: null,
  saveConflict: false,
  title: '',
  savedTitle: '',
  savedText: '',
  knownStoredText: '',
  plainText: '',
  pendingText: null,
  bodyStale: false,
  richCharacters: 0,
  changedElsewhere: false,
  resolving: false,
  resolveError: null,
  leavePrompt: false,
  attachmentCount: 0,
};

export type NoteHostEvent =
  | { readonly type: 'cleared' }
  | { readonly type: 'opening'; readonly nodeId: string; readonly title: string }
  | { readonly type: 'progress'; readonly loaded: number; readonly total: number }
  | { readonly type: 'decrypting' }
  | { readonly type: 'loaded'; readonly text: string; readonly content: unknown; readonly editor: NoteEditorKind }
  | { readonly type: 'load-failed'; readonly message: string }
  | { readonly type: 'attachments'; readonly count: number }
  | { readonly type: 'rich-ready'; readonly html: string; readonly characters: number; readonly untitled: string }
  | { readonly type: 'body'; readonly text: string; readonly characters?: number; readonly untitled: string }
  | { readonly type: 'body-edited'; readonly untitled: string }
  | { readonly type: 'title'; readonly title: string; readonly untitled: string }
  | { readonly type: 'title-reset'; readonly untitled: string }
  | { readonly type: 'renamed'; readonly name: string; readonly untitled: string }
  | { readonly type: 'saving' }
  | {
      readonly type: 'saved';
      readonly text: string | null;
      readonly label: string | null;
      /** The title field when the save started: a title typed meanwhile is kept. */
      readonly titleAtStart: string;
      readonly untitled: string;
    }
  | { readonly type: 'save-failed'; readonly message: string; readonly conflict: boolean }
  | { readonly type: 'discarded' }
  | { readonly type: 'changed-elsewhere'; readonly shown: boolean }
  | { readonly type: 'resolving'; readonly running: boolean; readonly error?: string | null }
  | { readonly type: 'leave-prompt'; readonly open: boolean };

/** The title the note is saved under: trimmed, or "Untitled" when blank. */
export function effectiveTitle(title: string, untitled: string): string {
  const trimmed = title.trim();
  return trimmed === '' ? untitled : trimmed;
}

function editorOf(state: NoteHostState): NoteEditorKind | null {
  return state.load.phase === 'ready' ? state.load.editor : null;
}

/** The body as it stands now: what the editor last reported, else the saved one (plain text: the field's text). */
export function currentBody(state: NoteHostState): string {
  if (state.pendingText !== null) return state.pendingText;
  return editorOf(state) === 'plain_text' ? state.plainText : state.savedText;
}

/** Whether the body counts towards unsaved changes: to-do lists and galleries save themselves. */
export function bodyIsSavedByHost(editor: NoteEditorKind | null): boolean {
  return editor === 'rich_text' || editor === 'plain_text';
}

export function titleChanged(state: NoteHostState, untitled: string): boolean {
  return effectiveTitle(state.title, untitled) !== state.savedTitle;
}

export function bodyChanged(state: NoteHostState): boolean {
  return bodyIsSavedByHost(editorOf(state)) && (state.bodyStale || currentBody(state) !== state.savedText);
}

// The status after an edit that may have brought the note back to what is saved.
function statusAfterEdit(state: NoteHostState, untitled: string): SaveStatus {
  if (titleChanged(state, untitled) || bodyChanged(state)) return 'dirty';
  return state.save === 'error' ? 'error' : 'saved';
}

export function reduceNoteHost(state: NoteHostState, event: NoteHostEvent): NoteHostState {
  switch (event.type) {
    case 'cleared':
      return { ...IDLE_HOST_STATE, loadSerial: state.loadSerial + 1 };
    case 'opening':
      return {
        ...IDLE_HOST_STATE,
        nodeId: event.nodeId,
        loadSerial: state.loadSerial + 1,
        load: { phase: 'loading', loaded: 0, total: 0 },
        title: event.title,
        savedTitle: event.title,
      };
    case 'progress': {
      const previous = state.load;
      // A repeated total never moves the bar backwards (the network and the cache report separately).
      const loaded =
        previous.phase === 'loading' && previous.total === event.total && event.total > 0
          ? Math.max(previous.loaded, event.loaded)
          : event.loaded;
      return { ...state, load: { phase: 'loading', loaded, total: event.total } };
    }
    case 'decrypting':
      return { ...state, load: { phase: 'decrypting' } };
    case 'loaded':
      return {
        ...state,
        load: { phase: 'ready', text: event.text, content: event.content, editor: event.editor },
        knownStoredText: event.text,
        savedText: event.text,
        plainText: event.text,
        pendingText: null,
        bodyStale: false,
        changedElsewhere: false,
        save: 'saved',
      };
    case 'load-failed':
      return { ...state, load: { phase: 'error', message: event.message } };
    case 'attachments':
      return { ...state, attachmentCount: event.count };
    case 'rich-ready': {
      const next = {
        ...state,
        savedText: event.html,
        pendingText: null,
        bodyStale: false,
        richCharacters: event.characters,
      };
      return { ...next, save: titleChanged(next, event.untitled) ? 'dirty' : 'saved' };
    }
    case 'body': {
      const plain = editorOf(state) === 'plain_text';
      const next: NoteHostState = {
        ...state,
        plainText: plain ? event.text : state.plainText,
        pendingText: event.text === state.savedText ? null : event.text,
        bodyStale: false,
        richCharacters: event.characters ?? state.richCharacters,
      };
      return { ...next, save: next.save === 'saving' ? 'saving' : statusAfterEdit(next, event.untitled) };
    }
    case 'body-edited': {
      // Once per run of typing: later keys leave the state as it is, so nothing draws again per key.
      if (state.bodyStale) return state;
      const next: NoteHostState = { ...state, bodyStale: true };
      return { ...next, save: next.save === 'saving' ? 'saving' : statusAfterEdit(next, event.untitled) };
    }
    case 'title': {
      const next = { ...state, title: event.title };
      return { ...next, save: next.save === 'saving' ? 'saving' : statusAfterEdit(next, event.untitled) };
    }
    case 'title-reset': {
      const next = { ...state, title: state.savedTitle };
      return { ...next, save: next.save === 'saving' ? 'saving' : statusAfterEdit(next, event.untitled) };
    }
    case 'renamed':
      if (effectiveTitle(state.title, event.untitled) !== state.savedTitle || event.name === state.savedTitle)
        return state;
      return { ...state, title: event.name, savedTitle: event.name };
    case 'saving':
      return { ...state, save: 'saving', saveError: null, saveConflict: false };
    case 'saved': {
      let next: NoteHostState = state;
      if (event.text !== null) {
        // What was typed while the write ran stays in the editor and keeps the note dirty.
        const pending = currentBody(state) === event.text ? null : currentBody(state);
        next = { ...next, savedText: event.text, knownStoredText: event.text, pendingText: pending };
      }
      if (event.label !== null) {
        const title = state.title === event.titleAtStart ? event.label : state.title;
        next = { ...next, savedTitle: event.label, title };
      }
      const dirty = titleChanged(next, event.untitled) || bodyChanged(next);
      return { ...next, save: dirty ? 'dirty' : 'saved', saveError: null, saveConflict: false };
    }
    case 'save-failed':
      return { ...state, save: 'error', saveError: event.message, saveConflict: event.conflict };
    case 'discarded':
      return {
        ...state,
        title: state.savedTitle,
        plainText: state.savedText,
        pendingText: null,
        bodyStale: false,
        saveError: null,
        saveConflict: false,
        save: 'idle',
      };
    case 'changed-elsewhere':
      return { ...state, changedElsewhere: event.shown };
    case 'resolving':
      return {
        ...state,
        resolving: event.running,
        resolveError: event.error === undefined ? state.resolveError : event.error,
      };
    case 'leave-prompt':
      return { ...state, leavePrompt: event.open };
  }
}
