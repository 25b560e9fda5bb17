// The sidebar's remembered width and its bounds.

export const SIDEBAR_WIDTH_KEY = 'quillmark.mac.sidebarWidth';
export const DEFAULT_SIDEBAR_WIDTH = 280;
export const MIN_SIDEBAR_WIDTH = 220;
export const MAX_SIDEBAR_WIDTH = 480;
export const SIDEBAR_KEY_STEP = 16;

/** The wanted width bounded by the minimum and by the smaller of the maximum and 42% of the workspace. */
export function boundSidebarWidth(wanted: number, workspaceWidth: number): number {
  const upper = Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, Math.floor(0.42 * workspaceWidth)));
  return Math.min(upper, Math.max(MIN_SIDEBAR_WIDTH, Math.round(wanted)));
}

/** The stored width as it was left; the bounds apply only from the next resize. */
export function loadSidebarWidth(storage: Storage | null): number {
  try {
    const stored = storage?.getItem(SIDEBAR_WIDTH_KEY);
    if (stored === null || stored === undefined || stored === '') return DEFAULT_SIDEBAR_WIDTH;
    const value = Number(stored);
    return Number.isFinite(value) ? value : DEFAULT_SIDEBAR_WIDTH;
  } catch {
    return DEFAULT_SIDEBAR_WIDTH;
  }
}

export function saveSidebarWidth(storage: Storage | null, width: number): void {
  try {
    storage?.setItem(SIDEBAR_WIDTH_KEY, String(width));
  } catch {
    // A refused write keeps the width for this run only.
  }
}
