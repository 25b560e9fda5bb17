import { beforeEach, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import { readUpdatePreferences, UPDATE_PREFERENCES_KEY, createUpdateController } from './create-update-controller';
import {
  UPDATE_INTERVAL_MS,
  type UpdateDependencies,
  type UpdatePreferences,
  type UpdateRelease,
  UpdateController,
} from './update-controller';

const errors = {
  check: 'Could not check for updates. Check your connection and try again.',
  download: 'The update could not be downloaded or verified. Please try again.',
  install: 'Could not install the update. Please try again.',
  saveFailed: 'Your latest edits could not be saved. Close this dialog, save your note, then try again.',
};

interface FakeRelease extends UpdateRelease {
  readonly calls: string[];
}

function release(version: string, behaviour: { download?: () => Promise<void>; install?: () => Promise<void> } = {}) {
  const calls: string[] = [];
  const fake: FakeRelease = {
    version,
    notes: `Notes of ${version}`,
    calls,
    async download(onProgress) {
      calls.push('download');
      if (behaviour.download) return behaviour.download();
      onProgress(0, 100);
      onProgress(60, 100);
      onProgress(100, 100);
    },
    async install() {
      calls.push('install');
      if (behaviour.install) return behaviour.install();
    },
    async close() {
      calls.push('close');
    },
  };
  return fake;
}

class Harness {
  clock = 1_000_000;
  stored: UpdatePreferences = {};
  offers: Array<UpdateRelease | null | Error> = [];
  requests = 0;
  steps: string[] = [];
  prepare: () => Promise<void> = async () => {
    this.steps.push('prepare');
  };
  restart: () => Promise<void> = async () => {
    this.steps.push('restart');
    return new Promise<void>(() => undefined); // a restart never settles
  };
  readonly deps: UpdateDependencies = {
    now: () => this.clock,
    readPreferences: () => ({ ...this.stored }),
    writePreferences: (preferences) => {
      this.stored = { ...preferences };
    },
    check: async () => {
      this.requests += 1;
      const next = this.offers.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    },
    prepareRestart: () => this.prepare(),
    restart: () => this.restart(),
  };
  controller(): UpdateController {
    return new UpdateController(this.deps);
  }
}

beforeEach(async () => {
  await Translator.changeLanguage('en');
});

describe('UpdateController checks', () => {
  it('makes its first request whatever the remembered choices, then waits a day between automatic ones', async () => {
    const h = new Harness();
    h.stored = { skippedVersion: '0.9.2', remindAfter: h.clock + 5 * 60_000 };
    h.offers = [release('0.9.2')];
    const c = h.controller();
    await c.check();
    expect(h.requests).toBe(1);
    expect(c.getSnapshot()).toMatchObject({ phase: 'available', version: '0.9.2', notice: false });
    h.clock += UPDATE_INTERVAL_MS - 1;
    await c.check();
    expect(h.requests).toBe(1);
  });

  it('shows a skipped version on a forced check, and the notice stands once the dialog closes', async () => {
    const h = new Harness();
    h.stored = { skippedVersion: '0.9.2' };
    h.offers = [release('0.9.2'), release('0.9.2')];
    const c = h.controller();
    await c.check();
    expect(c.getSnapshot().notice).toBe(false);
    await c.check(true);
    expect(h.requests).toBe(2);
    expect(c.getSnapshot()).toMatchObject({ phase: 'available', dialog: true, notice: true });
    c.hide();
    expect(c.getSnapshot()).toMatchObject({ dialog: false, notice: true });
  });

  it('raises the notice at the first tick after remind-later has passed, without a request', async () => {
    const h = new Harness();
    h.stored = { remindAfter: h.clock + 5 * 60_000 };
    h.offers = [release('0.9.2')];
    const c = h.controller();
    await c.check();
    expect(c.getSnapshot()).toMatchObject({ phase: 'available', notice: false });
    h.clock += 5 * 60_000 - 1;
    await c.check();
    expect(c.getSnapshot().notice).toBe(false);
    h.clock += 1;
    await c.check();
    expect(c.getSnapshot().notice).toBe(true);
    expect(h.requests).toBe(1);
  });

  it('remind-later lowers the notice for a day and is remembered', async () => {
    const h = new Harness();
    h.offers = [release('0.9.2')];
    const c = h.controller();
    await c.check();
    expect(c.getSnapshot().notice).toBe(true);
    c.dismiss();
    expect(h.stored).toEqual({ remindAfter: h.clock + UPDATE_INTERVAL_MS });
    expect(c.getSnapshot()).toMatchObject({ notice: false, dialog: false });
    h.clock += 60_000;
    await c.check();
    expect(c.getSnapshot().notice).toBe(false);
  });

  it('a failed check with the dialog closed shows nothing and the next automatic one waits a day', async () => {
    const h = new Harness();
    h.offers = [new Error('offline')];
    const c = h.controller();
    await c.check();
    expect(c.getSnapshot()).toEqual({ phase: 'idle', received: 0, notice: false, dialog: false });
    h.clock += 60_000;
    await c.check();
    expect(h.requests).toBe(1);
  });

  it('a failed check with the dialog open and nothing known shows the error and offers a retry', async () => {
    const h = new Harness();
    h.offers = [new Error('offline')];
    const c = h.controller();
    await c.check(true);
    expect(c.getSnapshot()).toMatchObject({ phase: 'idle', dialog: true, error: errors.check });
    c.show();
    expect(c.getSnapshot().error).toBeUndefined();
  });

  it('a check that finds nothing after a known update goes to current and closes the old one', async () => {
    const h = new Harness();
    const old = release('0.9.2');
    h.offers = [old, null];
    const c = h.controller();
    await c.check();
    h.clock += UPDATE_INTERVAL_MS;
    await c.check();
    expect(c.getSnapshot()).toMatchObject({ phase: 'current', notice: false });
    expect(c.getSnapshot().version).toBeUndefined();
    expect(old.calls).toEqual(['close']);
  });

  it('a forced check during a download opens the dialog on the running progress and starts nothing', async () => {
    const h = new Harness();
    let finish: () => void = () => undefined;
    h.offers = [release('0.9.2', { download: () => new Promise<void>((resolve) => (finish = resolve)) })];
    const c = h.controller();
    await c.check();
    const running = c.download();
    await c.check(true);
    expect(c.getSnapshot()).toMatchObject({ phase: 'downloading', dialog: true });
    expect(h.requests).toBe(1);
    finish();
    await running;
    expect(c.getSnapshot()).toMatchObject({ phase: 'ready', notice: true });
  });
});

describe('UpdateController download and restart', () => {
  async function ready(h: Harness, r: FakeRelease = release('0.9.2')) {
    h.offers = [r];
    const c = h.controller();
    await c.check();
    await c.download();
    expect(c.getSnapshot().phase).toBe('ready');
    return c;
  }

  it('publishes the progress and ends ready; a failed download goes back to available', async () => {
    const h = new Harness();
    const seen: Array<[number, number | undefined]> = [];
    const c = await ready(h);
    expect(c.getSnapshot()).toMatchObject({ received: 100, total: 100, notice: true });
    const failing = new Harness();
    failing.offers = [release('0.9.3', { download: () => Promise.reject('cut') })];
    const d = failing.controller();
    await d.check();
    d.subscribe(() => seen.push([d.getSnapshot().received, d.getSnapshot().total]));
    await d.download();
    expect(d.getSnapshot()).toMatchObject({ phase: 'available', error: errors.download });
    expect(seen[0]).toEqual([0, undefined]);
  });

  it('an unfinished quick note ends in ready with the install error; nothing saved or installed', async () => {
    const h = new Harness();
    const r = release('0.9.2');
    const c = await ready(h, r);
    h.prepare = () => Promise.reject('Save or clear your unfinished Quick Note before restarting Quillmark.');
    await c.installAndRestart();
    expect(c.getSnapshot()).toMatchObject({ phase: 'ready', dialog: true, error: errors.install });
    expect(r.calls).toEqual(['download']);
  });

  it('a failing save ends in ready with its own text; nothing installed', async () => {
    const h = new Harness();
    const r = release('0.9.2');
    const c = await ready(h, r);
    h.prepare = () => Promise.reject(new Error(errors.saveFailed));
    await c.installAndRestart();
    expect(c.getSnapshot()).toMatchObject({ phase: 'ready', error: errors.saveFailed });
    expect(r.calls).not.toContain('install');
  });

  it('a refused restart after the install ends in installed, and the next attempt skips the install', async () => {
    const h = new Harness();
    const r = release('0.9.2');
    const c = await ready(h, r);
    h.restart = () => Promise.reject('refused');
    await c.installAndRestart();
    expect(c.getSnapshot()).toMatchObject({ phase: 'installed', error: errors.install });
    h.restart = async () => {
      h.steps.push('restart');
      return new Promise<void>(() => undefined);
    };
    void c.installAndRestart();
    await vi.waitFor(() => expect(h.steps).toEqual(['prepare', 'prepare', 'restart']));
    expect(r.calls.filter((call) => call === 'install')).toHaveLength(1);
    expect(c.getSnapshot()).toMatchObject({ phase: 'installing', dialog: true });
  });

  it('while installing nothing else acts', async () => {
    const h = new Harness();
    const c = await ready(h);
    void c.installAndRestart();
    await vi.waitFor(() => expect(h.steps).toContain('restart'));
    const before = c.getSnapshot();
    c.hide();
    await c.check(true);
    c.skip();
    await c.download();
    expect(c.getSnapshot()).toBe(before);
  });
});

describe('createUpdateController', () => {
  it('reads the remembered choices field by field', () => {
    const stored = (text: string | null) => ({
      getItem: (key: string) => (key === UPDATE_PREFERENCES_KEY ? text : null),
    });
    expect(readUpdatePreferences(stored(null))).toEqual({});
    expect(readUpdatePreferences(stored('{bad'))).toEqual({});
    expect(readUpdatePreferences(stored('[1]'))).toEqual({});
    expect(readUpdatePreferences(stored('{"skippedVersion":3,"remindAfter":5}'))).toEqual({ remindAfter: 5 });
    expect(readUpdatePreferences(stored('{"skippedVersion":"0.9.2","remindAfter":"x"}'))).toEqual({
      skippedVersion: '0.9.2',
    });
    const throwing = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(readUpdatePreferences(throwing)).toEqual({});
  });

  it('checks the quick note before saving, then installs and restarts through the host', async () => {
    const calls: string[] = [];
    const listeners: Array<(event: { payload: unknown }) => void> = [];
    const bridge = {
      invokeNative: vi.fn(async (name: string) => {
        calls.push(name);
        return new Promise(name === 'update_restart' ? () => undefined : (resolve) => resolve(null));
      }),
      invokeShell: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        calls.push(name);
        if (name === 'plugin:updater|check') {
          expect(args).toEqual({ timeoutMs: 20_000, headers: { 'Cache-Control': 'no-cache' } });
          return { rid: 7, version: '0.9.2', notes: 'Fixes.', date: '2026-12-16' };
        }
        if (name === 'plugin:updater|download') {
          expect(args).toEqual({ rid: 7, timeoutMs: 1_800_000 });
          for (const payload of [
            { rid: 7, event: 'Started', contentLength: 10 },
            { rid: 8, event: 'Progress', chunkLength: 99 },
            { rid: 7, event: 'Progress', chunkLength: 6 },
            { rid: 7, event: 'Progress', chunkLength: 6 },
            { rid: 7, event: 'Finished' },
          ])
            for (const listener of listeners) listener({ payload });
        }
        return null;
      }),
      listenNative: vi.fn(async (_event: string, handler: (event: { payload: unknown }) => void) => {
        listeners.push(handler);
        return () => listeners.splice(listeners.indexOf(handler), 1);
      }),
    };
    const progress: Array<[number, number | undefined]> = [];
    const c = createUpdateController({
      bridge: bridge as never,
      storage: undefined,
      runQuitSaveHook: async () => {
        calls.push('save');
      },
      now: () => 0,
    });
    c.subscribe(() => progress.push([c.getSnapshot().received, c.getSnapshot().total]));
    await c.check();
    await c.download();
    expect(listeners).toHaveLength(0);
    expect(progress).toContainEqual([12, 10]); // more arrived than announced
    void c.installAndRestart();
    await vi.waitFor(() => expect(calls).toContain('update_restart'));
    expect(calls).toEqual([
      'plugin:updater|check',
      'plugin:updater|download',
      'update_check_restart',
      'save',
      'plugin:updater|install',
      'update_restart',
    ]);
  });

  it('turns a failed save into its own error text', async () => {
    const bridge = {
      invokeNative: vi.fn(async () => null),
      invokeShell: vi.fn(async (name: string) =>
        name === 'plugin:updater|check' ? { rid: 1, version: '0.9.2' } : null,
      ),
      listenNative: vi.fn(async () => () => undefined),
    };
    const c = createUpdateController({
      bridge: bridge as never,
      storage: undefined,
      runQuitSaveHook: () => Promise.reject(new Error('disk full')),
      now: () => 0,
    });
    await c.check();
    await c.download();
    await c.installAndRestart();
    expect(c.getSnapshot()).toMatchObject({ phase: 'ready', error: errors.saveFailed });
    expect(bridge.invokeShell).not.toHaveBeenCalledWith('plugin:updater|install', expect.anything());
  });
});
