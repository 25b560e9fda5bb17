import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n/use-translator';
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

interface ResizeStart {
  readonly x: number;
  readonly width: number;
}

/** The sidebar, a 6-pixel handle the user drags or moves with the arrow keys, and the main pane. */
export function WorkspaceSplit({ sidebar, main, storage = safeLocalStorage() }: WorkspaceSplitProps) {
  const { t } = useTranslator();
  const [width, setWidth] = useState(() => loadSidebarWidth(storage));
  const [resizing, setResizing] = useState<ResizeStart | null>(null);
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(width);
  latest.current = width;

  const bounded = (wanted: number) => boundSidebarWidth(wanted, element.current?.getBoundingClientRect().width ?? 0);

  useEffect(() => {
    if (resizing === null) return;
    document.body.classList.add('is-resizing');
    const move = (event: MouseEvent) => setWidth(bounded(resizing.width + event.clientX - resizing.x));
    const release = () => {
      setResizing(null);
      saveSidebarWidth(storage, latest.current);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', release);
    return () => {
      document.body.classList.remove('is-resizing');
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', release);
    };
  }, [resizing]);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    setResizing({ x: event.clientX, width });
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
        class={`workspace-handle${resizing !== null ? ' is-active' : ''}`}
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
