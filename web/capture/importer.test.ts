import { describe, expect, it, vi } from 'vitest';

import { createTranslator } from '../i18n';
import type { OfflineRepository, VaultStore } from '../offline';
import { onCaptureQueued } from './bridge';
import type { ImportOptions, ImportResult, importCaptures } from './import';
import { CaptureImporter } from './importer';
import { FakeCaptureQueue } from './testing';

const english = createTranslator({ language: 'en' });
const translate = (key: string, values?: Record<string, unknown>) => english.t(key, values);

const EMPTY: ImportResult = { imported: 0, waiting: 0, limited: 0, unreadable: 0, nodeIds: [] };

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

interface Pass {
  readonly active: () => boolean;
  readonly options: ImportOptions;
  readonly done: ReturnType<typeof deferred<ImportResult>>;
}

/** An importer whose passes the test finishes one by one. */
function harness() {
  const passes: Pass[] = [];
  let queued: (() => void) | null = null;
  const native = new FakeCaptureQueue('user');
  const fakeImport = ((_bridge, _store, _repository, active, options = {}) => {
    const done = deferred<ImportResult>();
    passes.push({ active, options, done });
    return done.promise;
  }) as typeof importCaptures;
  const importer = new CaptureImporter({
    native,
    uploader: () => undefined,
    onQueued: (callback) => {
      queued = callback;
      return () => {
        queued = null;
      };
    },
    translate,
    import: fakeImport,
  });
  const store = {} as VaultStore;
  const repository = {} as OfflineRepository;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { importer, passes, native, store, repository, settle, queue: () => queued?.() };
}

describe('CaptureImporter', () => {
  it('turns two new captures during a run into exactly one more pass', async () => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    expect(h.passes).toHaveLength(1);
    h.queue();
    h.queue();
    h.passes[0]?.done.resolve(EMPTY);
    await h.settle();
    expect(h.passes).toHaveLength(2);
    h.passes[1]?.done.resolve(EMPTY);
    await h.settle();
    expect(h.passes).toHaveLength(2);
  });

  it('sums up a run with what was saved and what waits, with a retry', async () => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    h.passes[0]?.done.resolve({ imported: 3, waiting: 1, limited: 0, unreadable: 0, nodeIds: ['a', 'b', 'c'] });
    await h.settle();
    expect(h.importer.getStatus()).toEqual({
      message: '3 items saved to Inbox. An item is waiting for a connection.',
      retryable: true,
    });
  });

  it.each([
    [
      { ...EMPTY, imported: 1, nodeIds: ['a'] },
      { message: 'Saved to Inbox.', retryable: false },
    ],
    [
      { ...EMPTY, limited: 2 },
      { message: '2 items exceed your account limits. Free up space, then retry.', retryable: true },
    ],
    [
      { ...EMPTY, imported: 2, unreadable: 1, nodeIds: ['a', 'b'] },
      {
        message: '2 items saved to Inbox. Saved items could not be read safely. They remain on this computer.',
        retryable: true,
      },
    ],
  ])('says %j as %j', async (result, status) => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    h.passes[0]?.done.resolve(result);
    await h.settle();
    expect(h.importer.getStatus()).toEqual(status);
  });

  it('clears an earlier message after a run with nothing to report, and shows progress while it runs', async () => {
    const h = harness();
    const heard = vi.fn();
    h.importer.subscribe(heard);
    h.importer.notify('Something earlier');
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    h.passes[0]?.options.onProgress?.({ fileIndex: 1, fileCount: 3, percent: 10 });
    expect(h.importer.getStatus()).toEqual({ message: 'Importing file 2 of 3…', retryable: false });
    h.passes[0]?.done.resolve(EMPTY);
    await h.settle();
    expect(h.importer.getStatus()).toEqual({ message: '', retryable: false });
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it('shows a failed run’s error as retryable, and a retry runs again', async () => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    h.passes[0]?.done.reject('CAPTURE_NOT_READY');
    await h.settle();
    expect(h.importer.getStatus()).toEqual({
      message: 'Open Quillmark and sign in once before adding notes from outside the app.',
      retryable: true,
    });
    void h.importer.retry();
    await h.settle();
    expect(h.passes).toHaveLength(2);
  });

  it('waits in pause for a node write in progress, and the run stops without a status', async () => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    const pass = h.passes[0] as Pass;
    const write = deferred();
    const step = pass.options.critical?.(() => write.promise);
    let paused = false;
    const pausing = h.importer.pause().then(() => {
      paused = true;
    });
    await h.settle();
    expect(paused).toBe(false);
    expect(pass.active()).toBe(false);
    write.resolve();
    await pausing;
    await step;
    expect(paused).toBe(true);
    pass.done.resolve({ ...EMPTY, imported: 1, nodeIds: ['a'] });
    await h.settle();
    expect(h.importer.getStatus()).toEqual({ message: '', retryable: false });
  });

  it('reveals the last note only of a run that a new capture started', async () => {
    const h = harness();
    const revealed: string[] = [];
    h.importer.onReveal((id) => revealed.push(id));
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    h.passes[0]?.done.resolve({ ...EMPTY, imported: 1, nodeIds: ['at-open'] });
    await h.settle();
    h.queue();
    await h.settle();
    h.passes[1]?.done.resolve({ ...EMPTY, imported: 2, nodeIds: ['x', 'quick'] });
    await h.settle();
    expect(revealed).toEqual(['quick']);
  });

  it('starts for a new vault only after the run for the old one ended', async () => {
    const h = harness();
    void h.importer.resume(h.store, h.repository);
    await h.settle();
    const other = {} as VaultStore;
    const resumed = h.importer.resume(other, h.repository);
    await h.settle();
    expect(h.passes).toHaveLength(1);
    expect(h.passes[0]?.active()).toBe(false);
    h.passes[0]?.done.resolve(EMPTY);
    await resumed;
    await h.settle();
    expect(h.passes).toHaveLength(2);
    expect(h.passes[1]?.active()).toBe(true);
  });

  it('wipes the native queue on clear and does nothing without a vault', async () => {
    const h = harness();
    h.native.addText({ text: 'gone' });
    await h.importer.retry();
    expect(h.passes).toHaveLength(0);
    await h.importer.clear();
    expect(h.native.ids()).toEqual([]);
  });
});

describe('onCaptureQueued', () => {
  it('drops a subscription that resolves after it was ended', async () => {
    const removed = vi.fn();
    const subscribed = deferred<() => void>();
    let handler: (() => void) | null = null;
    const callback = vi.fn();
    const stop = onCaptureQueued(callback, (h) => {
      handler = h;
      return subscribed.promise;
    });
    stop();
    subscribed.resolve(removed);
    await subscribed.promise;
    await Promise.resolve();
    expect(removed).toHaveBeenCalledOnce();
    (handler as (() => void) | null)?.();
    expect(callback).not.toHaveBeenCalled();
  });

  it('calls back on each event until ended', async () => {
    const removed = vi.fn();
    let handler: () => void = () => undefined;
    const callback = vi.fn();
    const stop = onCaptureQueued(callback, async (h) => {
      handler = h;
      return removed;
    });
    await Promise.resolve();
    handler();
    handler();
    stop();
    expect(callback).toHaveBeenCalledTimes(2);
    expect(removed).toHaveBeenCalledOnce();
  });
});
