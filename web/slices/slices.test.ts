import { describe, expect, it, vi } from 'vitest';

import {
  afterNextPaint,
  mapInSlices,
  runInSlices,
  runWhole,
  type SlicedWork,
  sliceTimer,
  yieldToEventLoop,
} from './slices';

/** A clock the test moves, and a yield that counts how often the work let go. */
function steppedClock(stepMs: number) {
  let time = 0;
  const state = { yields: 0 };
  return {
    state,
    now: () => (time += stepMs),
    yieldNow: async () => {
      state.yields += 1;
    },
  };
}

describe('slice timer', () => {
  it.each([
    // budget, clock step per reading, steps of work, yields expected
    [8, 1, 20, 2],
    [8, 10, 5, 5],
    [100, 1, 20, 0],
  ])('a budget of %i ms with %i ms per reading over %i steps lets go %i times', async (budget, step, steps, yields) => {
    const clock = steppedClock(step);
    const slice = sliceTimer(budget, clock.now, clock.yieldNow);
    for (let done = 0; done < steps; done += 1) await slice();
    expect(clock.state.yields).toBe(yields);
  });

  it('lets a timer that is due run before long work ends', async () => {
    const order: string[] = [];
    setTimeout(() => order.push('timer'), 0);
    await mapInSlices(
      Array.from({ length: 400 }, (_, index) => index),
      (index) => {
        const until = performance.now() + 0.05;
        while (performance.now() < until);
        if (index === 399) order.push('work done');
        return index;
      },
      sliceTimer(2),
    );
    expect(order).toEqual(['timer', 'work done']);
  });

  it('resolves in a later task, not among the promise reactions already queued', async () => {
    let yielded = false;
    const waited = yieldToEventLoop().then(() => {
      yielded = true;
    });
    for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
    expect(yielded).toBe(false);
    await waited;
    expect(yielded).toBe(true);
  });
});

describe('after the next paint', () => {
  // A frame the test runs by hand, or none at all (a page not shown); the wait ends after the frame's callbacks, in a
  // task of its own, or at its limit without one.
  it.each([
    ['a frame comes: after its callbacks, in a later task', true, ['frame', 'waited']],
    ['no frame comes: at the limit', false, ['waited']],
  ])('%s', async (_case, frameComes, expected) => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => frames.splice(0));
    try {
      const order: string[] = [];
      const waited = afterNextPaint(50).then(() => order.push('waited'));
      for (let turn = 0; turn < 20; turn += 1) await Promise.resolve();
      expect(order).toEqual([]);
      if (frameComes) {
        for (const callback of frames.splice(0)) callback(0);
        order.push('frame');
      }
      await waited;
      expect(order).toEqual(expected);
      expect(frames).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('work in slices gives what the one-piece call gives', () => {
  const yieldEveryTime = () => sliceTimer(0);

  it('maps every item in order', async () => {
    const items = Array.from({ length: 1000 }, (_, index) => ({ index }));
    expect(await mapInSlices(items, (item, index) => `${item.index}:${index}`, yieldEveryTime())).toEqual(
      items.map((item, index) => `${item.index}:${index}`),
    );
    expect(await mapInSlices([], (item) => item, yieldEveryTime())).toEqual([]);
  });

  it('runs work written as steps to the same result whole or in slices, letting go at each step in slices', async () => {
    const log: number[] = [];
    function* squares(count: number): SlicedWork<number[]> {
      const result: number[] = [];
      for (let index = 0; index < count; index += 1) {
        result.push(index * index);
        log.push(index);
        yield;
      }
      return result;
    }
    const clock = steppedClock(1);
    expect(await runInSlices(squares(50), sliceTimer(0, clock.now, clock.yieldNow))).toEqual(runWhole(squares(50)));
    expect(clock.state.yields).toBe(50);
    expect(log).toEqual([...Array.from({ length: 50 }, (_, i) => i), ...Array.from({ length: 50 }, (_, i) => i)]);
    expect(runWhole(squares(0))).toEqual([]);
  });
});
