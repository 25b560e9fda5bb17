// Long work in the page in slices: the page has one thread, and a loop over ten thousand rows that never lets go of
// it holds back input, paint and timers until it ends. Work that may run long checks a slice timer between steps;
// once the slice has run its budget the timer lets the event loop run before the work goes on.

/** How long one slice may run before it lets the event loop go first: well under what a user notices. */
export const SLICE_BUDGET_MS = 8;

/**
 * Resolves in a task of its own, after what the event loop has waiting. A message port is used rather than a
 * zero-delay timer, which the engine clamps to 4 ms once timers nest.
 */
export function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Resolves in the first task after the page's next frame, so that work begun then does not hold up that frame's
 * paint; after `limitMs` at the latest, since a page that is not shown draws no frames.
 */
export function afterNextPaint(limitMs = 100): Promise<void> {
  return new Promise((resolve) => {
    let frame: number | undefined;
    const limit = setTimeout(() => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      resolve();
    }, limitMs);
    frame = requestAnimationFrame(() => {
      clearTimeout(limit);
      void yieldToEventLoop().then(resolve);
    });
  });
}

/** Resolves at once while the slice has time left, else after the event loop has run (and starts a new slice). */
export type SliceTimer = () => Promise<void>;

export function sliceTimer(
  budgetMs: number = SLICE_BUDGET_MS,
  now: () => number = () => performance.now(),
  yieldNow: () => Promise<void> = yieldToEventLoop,
): SliceTimer {
  let sliceStart = now();
  return async () => {
    if (now() - sliceStart < budgetMs) return;
    await yieldNow();
    sliceStart = now();
  };
}

/** `items.map(convert)` in slices; the result is the same list in the same order. */
export async function mapInSlices<T, U>(
  items: readonly T[],
  convert: (item: T, index: number) => U,
  slice: SliceTimer = sliceTimer(),
): Promise<U[]> {
  const converted = new Array<U>(items.length);
  for (const [index, item] of items.entries()) {
    converted[index] = convert(item, index);
    await slice();
  }
  return converted;
}

/**
 * Work written once as steps: a generator that yields wherever it may stop for a while, and returns its result.
 * `runWhole` runs it through in one piece; `runInSlices` lets the event loop run between slices of it. Both give
 * the same result, since both run the same steps in the same order.
 */
export type SlicedWork<T> = Generator<void, T, void>;

export function runWhole<T>(work: SlicedWork<T>): T {
  for (;;) {
    const step = work.next();
    if (step.done === true) return step.value;
  }
}

export async function runInSlices<T>(work: SlicedWork<T>, slice: SliceTimer = sliceTimer()): Promise<T> {
  for (;;) {
    const step = work.next();
    if (step.done === true) return step.value;
    await slice();
  }
}
