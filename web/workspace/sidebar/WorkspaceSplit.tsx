import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { safeLocalStorage } from '../tree/tree';
import {
  boundSidebarWidth,
  loadSidebarWidth,
  MAX_SIDEBAR_WIDTH,
  MIN_SIDEBAR_WIDTH,
  saveSidebarWidth,
  SIDEBAR_KEY_STEP,
} from './sidebar-width';

export interface WorkspaceSplitProps {
  readonly sidebar: ComponentChildren;
  readonly main: ComponentChildren;
  readonly storage?: Storage | null;
}

/** The sidebar, a 6-pixel handle the user drags or moves with the arrow keys, and the main pane. */
export function WorkspaceSplit({ sidebar, main, storage = safeLocalStorage() }: WorkspaceSplitProps) {
  const { t } = useTranslator();
  const [width, setWidth] = useState(() => loadSidebarWidth(storage));
  const [resizing, setResizing] = useState(false);
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(width);
  latest.current = width;

  const bounded = (wanted: number) => boundSidebarWidth(wanted, element.current?.getBoundingClientRect().width ?? 0);

  // The window listeners go on at the press itself: a quick drag's first movements arrive before any effect runs.
  const stopResize = useRef<(() => void) | null>(null);
  useEffect(() => () => stopResize.current?.(), []);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    stopResize.current?.();
    const start = { x: event.clientX, width };
    const move = (moved: MouseEvent) => {
      const next = bounded(start.width + moved.clientX - start.x);
      latest.current = next;
      setWidth(next);
    };
    const release = () => {
      stopResize.current?.();
      saveSidebarWidth(storage, latest.current);
    };
    stopResize.current = () => {
      document.body.classList.remove('is-resizing');
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', release);
      stopResize.current = null;
      setResizing(false);
    };
    document.body.classList.add('is-resizing');
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', release);
    setResizing(true);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.key === 'ArrowLeft' ? -SIDEBAR_KEY_STEP : event.key === 'ArrowRight' ? SIDEBAR_KEY_STEP : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = bounded(width + step);
    setWidth(next);
    saveSidebarWidth(storage, next);
  };

  return (
    <div class="workspace" ref={element} style={{ '--sidebar-width': `${width}px` }}>
      <aside class="workspace-sidebar">{sidebar}</aside>
      <div
        class={`workspace-handle${resizing ? ' is-active' : ''}`}
        role="separator"
        aria-orientation="vertical"
        aria-label={t('workspace.resizeSidebar')}
        aria-valuenow={width}
        aria-valuemin={MIN_SIDEBAR_WIDTH}
        aria-valuemax={MAX_SIDEBAR_WIDTH}
        tabIndex={0}
        onMouseDown={onMouseDown}
        onKeyDown={onKeyDown}
      >
        <span class="workspace-handle-grip" />
      </div>
      <main class="workspace-main">{main}</main>
    </div>
  );
}
