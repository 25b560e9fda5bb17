// The capture queue's commands as the import uses them, one member per command.

import { invokeNative, listenNative, type Unsubscribe } from '../shell';
import type { ChunkReader } from './manifest';

export interface CaptureBridge extends ChunkReader {
  prepare(args: { userId: string }): Promise<unknown>;
  /** The capture after `after` (the head of the queue without it), or `{capture: null}` when there is none. */
  next(args: { userId: string; after?: string }): Promise<unknown>;
  acknowledge(args: { userId: string; id: string }): Promise<unknown>;
  clear(): Promise<unknown>;
}

export const captureBridge: CaptureBridge = {
  prepare: ({ userId }) => invokeNative('capture_prepare', { userId }),
  next: ({ userId, after }) => invokeNative('capture_next', { userId, after: after ?? null }),
  readChunk: ({ userId, captureId, fileId, index }) =>
    invokeNative('capture_read_chunk', { userId, captureId, fileId, index }),
  acknowledge: ({ userId, id }) => invokeNative('capture_acknowledge', { userId, id }),
  clear: () => invokeNative('capture_clear'),
};

/**
 * Calls `callback` on every "capture-queued" from the host. The returned function ends the subscription, also
 * when called before the subscription was made: it is then dropped as soon as it exists.
 */
export function onCaptureQueued(
  callback: () => void,
  listen: (handler: () => void) => Promise<Unsubscribe> = (handler) => listenNative('capture-queued', handler),
): Unsubscribe {
  let stopped = false;
  let unsubscribe: Unsubscribe | null = null;
  listen(() => {
    if (!stopped) callback();
  }).then(
    (remove) => {
      if (stopped) remove();
      else unsubscribe = remove;
    },
    (error: unknown) => console.error('Could not listen for new captures:', error),
  );
  return () => {
    stopped = true;
    unsubscribe?.();
    unsubscribe = null;
  };
}
