import type { Unsubscribe } from '../shell';
import { createStore, type ReadableStore } from '../state';
import { canSave, initialQuickNoteState, isPending, type QuickNoteState, reduceQuickNote } from './quick-note-state';

// The quick-note panel's effects: saving into the capture queue, reporting the pending flag to the host, hiding the
// window, and the window's own events.

export interface QuickNotePort {
  /** Resolves with the capture's id; rejects with a capture error. */
  captureText(args: { title: string; text: string; capturedAt: string }): Promise<unknown>;
  /** Not awaited: the host only stores the flag. */
  setPending(pending: boolean): Promise<unknown>;
  hideWindow(): Promise<void>;
  /** Moves the window with the pointer; called from a press on the title strip. */
  startDragging(): Promise<void>;
  onShown(handler: () => void): Promise<Unsubscribe>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe>;
  errorMessage(error: unknown): string;
  now(): Date;
}

export interface QuickNoteController {
  readonly store: ReadableStore<QuickNoteState>;
  type(text: string): void;
  save(): Promise<void>;
  hide(): void;
  startDragging(): void;
  /** Starts the subscriptions; `shown` runs when the host shows the window again. Returns the stop function. */
  start(shown: () => void): () => void;
}

export function createQuickNoteController(port: QuickNotePort): QuickNoteController {
  const store = createStore(reduceQuickNote, initialQuickNoteState);
  const report = (state: QuickNoteState) => void port.setPending(isPending(state)).catch(() => undefined);

  const hide = () => {
    store.apply({ type: 'error-cleared' });
    void port.hideWindow().catch(() => undefined);
  };

  return {
    store,
    type: (text) => store.apply({ type: 'typed', text }),
    hide,
    startDragging: () => void port.startDragging().catch(() => undefined),
    async save() {
      const state = store.getSnapshot();
      if (!canSave(state)) return;
      store.apply({ type: 'save-started' });
      try {
        await port.captureText({ title: '', text: state.text, capturedAt: port.now().toISOString() });
        store.apply({ type: 'saved' });
        hide();
      } catch (error) {
        store.apply({ type: 'save-failed', message: port.errorMessage(error) });
      }
    },
    start(shown) {
      let last = store.getSnapshot();
      report(last);
      const stopReporting = store.subscribe(() => {
        const next = store.getSnapshot();
        if (next.text !== last.text || next.saving !== last.saving) report(next);
        last = next;
      });
      let stopped = false;
      const stops: Unsubscribe[] = [stopReporting];
      const keep = (subscription: Promise<Unsubscribe>) =>
        void subscription.then(
          (stop) => (stopped ? stop() : stops.push(stop)),
          () => undefined,
        );
      keep(
        port.onShown(() => {
          store.apply({ type: 'error-cleared' });
          shown();
        }),
      );
      keep(
        port.onFocusChanged((focused) => {
          if (!focused) hide();
        }),
      );
      return () => {
        stopped = true;
        for (const stop of stops.splice(0)) stop();
      };
    },
  };
}
