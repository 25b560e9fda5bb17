// What the quick-note panel holds: the typed text (kept while the window is hidden), the message of the last failed
// save, and whether a save is running.

export interface QuickNoteState {
  readonly text: string;
  readonly error: string | null;
  readonly saving: boolean;
}

export type QuickNoteEvent =
  | { type: 'typed'; text: string }
  | { type: 'error-cleared' }
  | { type: 'save-started' }
  | { type: 'saved' }
  | { type: 'save-failed'; message: string };

export const initialQuickNoteState: QuickNoteState = { text: '', error: null, saving: false };

export function reduceQuickNote(state: QuickNoteState, event: QuickNoteEvent): QuickNoteState {
  switch (event.type) {
    case 'typed':
      return state.text === event.text ? state : { ...state, text: event.text };
    case 'error-cleared':
      return state.error === null ? state : { ...state, error: null };
    case 'save-started':
      return { ...state, saving: true, error: null };
    case 'saved':
      return { ...state, text: '', saving: false };
    case 'save-failed':
      return { ...state, saving: false, error: event.message };
  }
}

/** Save is offered for text that is not only white space, while no save runs. */
export function canSave(state: QuickNoteState): boolean {
  return state.text.trim() !== '' && !state.saving;
}

/** The flag that holds back an update restart: any text at all (white space too), or a save still running. */
export function isPending(state: QuickNoteState): boolean {
  return state.text !== '' || state.saving;
}
