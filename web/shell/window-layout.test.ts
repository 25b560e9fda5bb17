import { describe, expect, it, vi } from 'vitest';

import { createWindowLayout, VIBRANCY_CLASS } from './window-layout';
import type { Monitor } from './window';

function fakeWindow(
  options: {
    scale?: number;
    workHeight?: number | null;
    top?: number;
    outerHeight?: number;
    innerHeight?: number;
    bars?: number;
  } = {},
) {
  const scale = options.scale ?? 1;
  const calls: string[] = [];
  const record = (name: string) =>
    vi.fn(async (value?: unknown) => {
      calls.push(value === undefined ? name : `${name} ${JSON.stringify(value)}`);
    });
  const monitor: Monitor | null =
    options.workHeight === null
      ? null
      : {
          name: 'screen',
          scaleFactor: scale,
          position: { x: 0, y: 0 },
          size: { width: 1920 * scale, height: 1080 * scale },
          workArea: {
            position: { x: 0, y: 30 * scale },
            size: { width: 1920 * scale, height: (options.workHeight ?? 1000) * scale },
          },
        };
  return {
    calls,
    window: {
      setSize: record('size'),
      setMinSize: record('min'),
      setMaxSize: record('max'),
      center: record('center'),
      setPosition: record('position'),
      scaleFactor: vi.fn(async () => scale),
      outerPosition: vi.fn(async () => ({ x: 100, y: options.top ?? 200 })),
      outerSize: vi.fn(async () => ({ width: 440 * scale, height: (options.outerHeight ?? 620) * scale })),
      innerSize: vi.fn(async () => ({
        width: 440 * scale,
        height: ((options.innerHeight ?? 620) + (options.bars ?? 0)) * scale,
      })),
      currentMonitor: vi.fn(async () => monitor),
    },
  };
}

function setUp(
  options: Parameters<typeof fakeWindow>[0] & {
    innerWidth?: number;
    innerHeight?: number;
    vibrancyFails?: boolean;
    seeThrough?: unknown;
  } = {},
) {
  const fake = fakeWindow(options);
  let time = 10_000;
  const root = document.createElement('html');
  const log = vi.fn();
  const setVibrancy = vi.fn(async (enabled: boolean) => {
    fake.calls.push(`vibrancy ${enabled}`);
    if (options.vibrancyFails) throw new Error('no main window');
    return 'seeThrough' in options ? options.seeThrough : enabled;
  });
  const layout = createWindowLayout({
    window: fake.window,
    setVibrancy,
    page: { root, innerWidth: () => options.innerWidth ?? 440, innerHeight: () => options.innerHeight ?? 620 },
    now: () => time,
    log,
  });
  return { ...fake, layout, root, log, advance: (ms: number) => (time += ms) };
}

describe('applyWindowLayout', () => {
  it('sign-in: size, minimum, maximum, centre, then the opaque window, in physical pixels', async () => {
    const { layout, calls, root } = setUp({ scale: 2 });
    root.classList.add(VIBRANCY_CLASS);
    await layout.applyWindowLayout('login');
    expect(calls).toEqual([
      'size {"width":880,"height":1240}',
      'min {"width":800,"height":1040}',
      'max {"width":1040,"height":1800}',
      'center',
      'vibrancy false',
    ]);
    expect(root.classList.contains(VIBRANCY_CLASS)).toBe(false);
  });

  it('workspace: the maximum is removed before the size is set, and the sidebar turns translucent', async () => {
    const { layout, calls, root } = setUp();
    await layout.applyWindowLayout('workspace');
    expect(calls).toEqual([
      'max null',
      'min {"width":720,"height":480}',
      'size {"width":1040,"height":720}',
      'center',
      'vibrancy true',
    ]);
    expect(root.classList.contains(VIBRANCY_CLASS)).toBe(true);
  });

  it('a failed step still asks for the backing; a refused backing leaves the class off', async () => {
    const { layout, calls, root, log, window } = setUp({ vibrancyFails: true });
    window.setMinSize.mockRejectedValueOnce(new Error('gone'));
    await layout.applyWindowLayout('workspace');
    expect(calls).toEqual(['max null', 'vibrancy true']);
    expect(log).toHaveBeenCalledWith('[window-layout] failed to apply workspace layout:', expect.any(Error));
    expect(log).toHaveBeenCalledWith('[window-layout] failed to apply vibrancy for workspace:', expect.any(Error));
    expect(root.classList.contains(VIBRANCY_CLASS)).toBe(false);
  });

  it.each([
    ['the window stays opaque (no compositor)', false],
    ['an answer that says nothing', null],
  ])('workspace where %s: the page keeps painting its own colours', async (_, answer) => {
    const { layout, calls, root, log } = setUp({ seeThrough: answer });
    root.classList.add(VIBRANCY_CLASS);
    await layout.applyWindowLayout('workspace');
    expect(calls.at(-1)).toBe('vibrancy true');
    expect(root.classList.contains(VIBRANCY_CLASS)).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });
});

describe('fitSignInWindow', () => {
  it('never grows past a 700-point work area', async () => {
    const { layout, calls } = setUp({ workHeight: 700 });
    await layout.fitSignInWindow(850, true);
    expect(calls).toContain('size {"width":440,"height":700}');
  });

  it.each([
    [623, []],
    [624, ['size {"width":440,"height":624}', 'position {"x":100,"y":198}']],
  ])('content of %i points on a 620-point window', async (height, expected) => {
    const { layout, calls } = setUp();
    await layout.fitSignInWindow(height, false);
    expect(calls).toEqual(expected);
  });

  it('keeps the vertical centre in physical pixels', async () => {
    const { layout, calls } = setUp({ scale: 2, top: 400 });
    await layout.fitSignInWindow(720, true);
    // 100 points more is 200 pixels: the top moves up by 100 pixels.
    expect(calls).toEqual(['size {"width":880,"height":1440}', 'position {"x":100,"y":300}']);
  });

  it('shrinks only when allowed', async () => {
    const refused = setUp();
    await refused.layout.fitSignInWindow(560, false);
    expect(refused.calls).toEqual([]);
    const allowed = setUp();
    await allowed.layout.fitSignInWindow(560, true);
    expect(allowed.calls[0]).toBe('size {"width":440,"height":560}');
  });

  it('takes the height of a fit less than 1000 ms ago over the page height the window has not reported yet', async () => {
    const { layout, calls, advance } = setUp();
    await layout.fitSignInWindow(700, true);
    calls.length = 0;
    advance(999);
    await layout.fitSignInWindow(702, true); // 2 from the remembered 700: no resize
    expect(calls).toEqual([]);
    advance(1);
    await layout.fitSignInWindow(702, true); // the remembered height has expired: 82 from the page's 620
    expect(calls[0]).toBe('size {"width":440,"height":702}');
  });

  it('stays inside the work area at its top and bottom, and uses 900 points without a monitor', async () => {
    const top = setUp({ top: 40 });
    await top.layout.fitSignInWindow(900, true);
    expect(top.calls[1]).toBe('position {"x":100,"y":30}');
    const none = setUp({ workHeight: null });
    await none.layout.fitSignInWindow(1200, true);
    expect(none.calls[0]).toBe('size {"width":440,"height":900}');
  });

  it('asked for while the workspace turns into the sign-in window, waits for that and keeps the sign-in width', async () => {
    // The page still reports the workspace's size: the window has not told it of the change yet.
    const { layout, calls } = setUp({ innerWidth: 1040, innerHeight: 720 });
    await Promise.all([layout.applyWindowLayout('login'), layout.fitSignInWindow(700, true)]);
    const fitted = calls.indexOf('size {"width":440,"height":700}');
    expect(fitted).toBeGreaterThan(calls.indexOf('center'));
    expect(calls.filter((call) => call.startsWith('size'))).toEqual([
      'size {"width":440,"height":620}',
      'size {"width":440,"height":700}',
    ]);
  });

  it("adds the window's menu bar above the page to the size it asks for", async () => {
    const { layout, calls, advance } = setUp({ bars: 26, scale: 2 });
    await layout.fitSignInWindow(700, true);
    expect(calls[0]).toBe('size {"width":880,"height":1452}');
    calls.length = 0;
    advance(10); // and again for the next fit, in the page's points
    await layout.fitSignInWindow(760, false);
    expect(calls[0]).toBe('size {"width":880,"height":1572}');
  });

  it('runs calls one after another', async () => {
    const { layout, window } = setUp();
    let inFlight = 0;
    let most = 0;
    window.outerPosition.mockImplementation(async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, 5));
      inFlight -= 1;
      return { x: 100, y: 200 };
    });
    await Promise.all([layout.fitSignInWindow(700, true), layout.fitSignInWindow(800, true)]);
    expect(most).toBe(1);
  });
});
