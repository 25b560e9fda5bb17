import type { CurrentWindow, PhysicalSize } from './window';

// The main window's two faces: the narrow sign-in window and the large workspace. Sizes here are logical points;
// the window's operations take physical pixels, so every size is scaled by the window's scale factor.

export type WindowLayoutName = 'login' | 'workspace';

interface LogicalSize {
  readonly width: number;
  readonly height: number;
}

export const LAYOUTS: Readonly<
  Record<WindowLayoutName, { size: LogicalSize; min: LogicalSize; max: LogicalSize | null }>
> = {
  login: { size: { width: 440, height: 620 }, min: { width: 400, height: 520 }, max: { width: 520, height: 900 } },
  workspace: { size: { width: 1040, height: 720 }, min: { width: 720, height: 480 }, max: null },
};

export const SIGN_IN_MIN_HEIGHT = 520;
export const SIGN_IN_MAX_HEIGHT = 900;
/** A change smaller than this is not worth a resize. */
export const FIT_THRESHOLD = 4;
/** The window may not have reported the size of a fit this recent yet. */
export const FIT_MEMORY_MS = 1000;
export const VIBRANCY_CLASS = 'vibrancy-active';

type LayoutWindow = Pick<
  CurrentWindow,
  | 'setSize'
  | 'setMinSize'
  | 'setMaxSize'
  | 'center'
  | 'scaleFactor'
  | 'outerPosition'
  | 'outerSize'
  | 'innerSize'
  | 'currentMonitor'
  | 'setPosition'
>;

export interface WindowLayoutDependencies {
  readonly window: LayoutWindow;
  /** Resolves with true when the desktop now shows through the page's transparent parts. */
  readonly setVibrancy: (enabled: boolean) => Promise<unknown>;
  /** The page's root element (its class shows the translucent sidebar) and inner size in logical points. */
  readonly page: { readonly root: Element; innerWidth(): number; innerHeight(): number };
  readonly now?: () => number;
  readonly log?: (message: string, error: unknown) => void;
}

export interface WindowLayout {
  applyWindowLayout(layout: WindowLayoutName): Promise<void>;
  applyLayoutVibrancy(layout: WindowLayoutName): Promise<void>;
  /** Fits the sign-in window's height to a step's content; calls run one after another. */
  fitSignInWindow(height: number, allowShrink: boolean): Promise<void>;
}

const scaled = (size: LogicalSize, scale: number): PhysicalSize => ({
  width: Math.round(size.width * scale),
  height: Math.round(size.height * scale),
});

export function createWindowLayout(deps: WindowLayoutDependencies): WindowLayout {
  const { window, page } = deps;
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? ((message, error) => console.error(message, error));
  let lastFit: { height: number; bars: number; at: number } | null = null;
  // The sign-in width a layout change just set, which the page may not have reported yet.
  let lastLoginWidth: { width: number; at: number } | null = null;
  // Layout changes and fits run one after another: a fit never reads the geometry half-way through a change.
  let queue: Promise<void> = Promise.resolve();
  const enqueue = (work: () => Promise<void>): Promise<void> => {
    const run = queue.then(work);
    queue = run;
    return run;
  };

  async function applyLayoutVibrancy(layout: WindowLayoutName): Promise<void> {
    if (layout === 'login') {
      page.root.classList.remove(VIBRANCY_CLASS);
      try {
        await deps.setVibrancy(false);
      } catch (error) {
        log('[window-layout] failed to clear vibrancy for login:', error);
      }
      return;
    }
    try {
      // Where the host cannot let the desktop through, the page paints the sidebar and the note pane itself: a
      // transparent page over an opaque view would show black.
      const seeThrough = (await deps.setVibrancy(true)) === true;
      page.root.classList.toggle(VIBRANCY_CLASS, seeThrough);
    } catch (error) {
      page.root.classList.remove(VIBRANCY_CLASS);
      log('[window-layout] failed to apply vibrancy for workspace:', error);
    }
  }

  async function applyWindowLayout(layout: WindowLayoutName): Promise<void> {
    const { size, min, max } = LAYOUTS[layout];
    lastLoginWidth = layout === 'login' ? { width: size.width, at: now() } : null;
    try {
      const scale = await window.scaleFactor();
      if (max === null) {
        // The sign-in maximum goes first, or the workspace size would be cut to it.
        await window.setMaxSize(null);
        await window.setMinSize(scaled(min, scale));
        await window.setSize(scaled(size, scale));
      } else {
        await window.setSize(scaled(size, scale));
        await window.setMinSize(scaled(min, scale));
        await window.setMaxSize(scaled(max, scale));
      }
      await window.center();
    } catch (error) {
      log(`[window-layout] failed to apply ${layout} layout:`, error);
    }
    await applyLayoutVibrancy(layout);
  }

  async function fit(height: number, allowShrink: boolean): Promise<void> {
    const [position, outer, inner, scale, monitor] = await Promise.all([
      window.outerPosition(),
      window.outerSize(),
      window.innerSize(),
      window.scaleFactor(),
      window.currentMonitor(),
    ]);
    const recent = lastFit !== null && now() - lastFit.at < FIT_MEMORY_MS ? lastFit : null;
    const current = recent?.height ?? page.innerHeight();
    // The window's own bars inside its size (a menu bar above the page): the page gets the size less these.
    const bars = recent?.bars ?? Math.max(0, Math.round(inner.height / scale - page.innerHeight()));
    const available = monitor === null ? SIGN_IN_MAX_HEIGHT : monitor.workArea.size.height / scale;
    const target = Math.round(Math.min(Math.max(height, SIGN_IN_MIN_HEIGHT), SIGN_IN_MAX_HEIGHT, available));
    if (Math.abs(target - current) < FIT_THRESHOLD || (target < current && !allowShrink)) return;

    const change = (target - current) * scale;
    // Half the change goes above, half below: the window keeps its vertical centre, inside the work area.
    let top = position.y - change / 2;
    if (monitor !== null) {
      const area = monitor.workArea;
      top = Math.min(top, area.position.y + area.size.height - (outer.height + change));
      top = Math.max(top, area.position.y);
    }
    const width =
      lastLoginWidth !== null && now() - lastLoginWidth.at < FIT_MEMORY_MS ? lastLoginWidth.width : page.innerWidth();
    await window.setSize({ width: Math.round(width * scale), height: Math.round((target + bars) * scale) });
    await window.setPosition({ x: position.x, y: Math.round(top) });
    lastFit = { height: target, bars, at: now() };
  }

  return {
    applyWindowLayout: (layout) => enqueue(() => applyWindowLayout(layout)),
    applyLayoutVibrancy,
    fitSignInWindow(height, allowShrink) {
      return enqueue(() =>
        fit(height, allowShrink).catch((error: unknown) =>
          log('[window-layout] failed to fit the sign-in window:', error),
        ),
      );
    },
  };
}
