import type { Bridge, Unsubscribe } from './bridge';

// The page's half of quitting: on "quit-requested" the open note is saved (for a bounded time), then the host is
// told it may end the process. The workspace registers the save function.

/** How long the host's question waits for the save before the page confirms anyway; the host waits 2500 ms. */
export const QUIT_SAVE_LIMIT_MS = 2000;

export type QuitSaver = () => unknown;

export interface QuitHandshake {
  /** Makes `save` the one save function; the returned function unregisters it only while it is still the one. */
  registerQuitSaver(save: QuitSaver): () => void;
  /** Runs the save function, if any, without a time limit (before an update restart). */
  saveOpenNoteBeforeQuit(): Promise<void>;
  /** Answers every "quit-requested" with the save and then `app_quit_ready`. */
  listenQuitRequested(): Promise<Unsubscribe>;
}

export interface QuitDependencies {
  readonly bridge: Pick<Bridge, 'invokeNative' | 'listenNative'>;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
}

function logSaveFailure(error: unknown): void {
  console.error('Could not save the open note before quitting:', error);
}

export function createQuitHandshake({ bridge, setTimer = setTimeout }: QuitDependencies): QuitHandshake {
  let saver: QuitSaver | null = null;

  // Waits for the save, or for the limit, whichever comes first; a failure within the limit is logged.
  const saveWithinLimit = async (save: QuitSaver): Promise<void> => {
    let result: unknown;
    try {
      result = save();
    } catch (error: unknown) {
      logSaveFailure(error);
      return;
    }
    if (!(result instanceof Promise)) return;
    let timedOut = false;
    const settled = result.then(
      () => undefined,
      (error: unknown) => {
        if (!timedOut) logSaveFailure(error);
      },
    );
    const limit = new Promise<void>((resolve) => {
      setTimer(() => {
        timedOut = true;
        resolve();
      }, QUIT_SAVE_LIMIT_MS);
    });
    await Promise.race([settled, limit]);
  };

  const answerQuitRequest = async (): Promise<void> => {
    if (saver !== null) await saveWithinLimit(saver);
    // The host ends the process on this call, so it is never answered.
    void bridge.invokeNative('app_quit_ready').catch(() => undefined);
  };

  return {
    registerQuitSaver(save) {
      saver = save;
      return () => {
        if (saver === save) saver = null;
      };
    },
    async saveOpenNoteBeforeQuit() {
      if (saver !== null) await saver();
    },
    listenQuitRequested() {
      return bridge.listenNative('quit-requested', () => {
        void answerQuitRequest();
      });
    },
  };
}
