// Cases that run in the real web view and answer with plain values the driver checks.
import { BENCHMARK_CASES } from './benchmark-cases';
import { EDITOR_CASES } from './editor-cases';
import { MEDIA_CASES } from './media-cases';
import { SEARCH_BENCHMARK_CASES } from './search-benchmark';
import { STREAM_CASES } from './stream-cases';
import { VAULT_SAVE_BENCHMARK_CASES } from './vault-save-benchmark';
import { WORKSPACE_BENCHMARK_CASES } from './workspace-benchmark';

export type BenchCase = (args: unknown) => Promise<unknown>;

// Where each popover of the popovers view sits, with the window's size.
async function popoverGeometry(): Promise<unknown> {
  // Placement happens after the first layout; one frame later every panel is in place.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const panels = [...document.querySelectorAll<HTMLElement>('.mac-popover')].map((panel) => {
    const rect = panel.getBoundingClientRect();
    const anchorId = [...panel.classList].find((name) => name.startsWith('bench-popover-'))?.slice(14) ?? '';
    const anchor = document.getElementById(`anchor-${anchorId}`)?.getBoundingClientRect();
    return {
      id: anchorId,
      className: panel.className,
      panel: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
      anchor: anchor && { left: anchor.left, top: anchor.top, right: anchor.right, bottom: anchor.bottom },
    };
  });
  return { window: { width: window.innerWidth, height: window.innerHeight }, panels };
}

export const BENCH_CASES: Readonly<Record<string, BenchCase>> = {
  'popover-geometry': popoverGeometry,
  ...MEDIA_CASES,
  ...STREAM_CASES,
  ...BENCHMARK_CASES,
  ...EDITOR_CASES,
  ...WORKSPACE_BENCHMARK_CASES,
  ...VAULT_SAVE_BENCHMARK_CASES,
  ...SEARCH_BENCHMARK_CASES,
};
