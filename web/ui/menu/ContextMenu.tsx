import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';

import { CONTEXT_MENU_SELECTOR } from '../anchored-popover';
import './context-menu.css';

export type MenuEntry =
  | {
      readonly label: string;
      readonly icon?: ComponentChildren;
      readonly indent?: number;
      readonly disabled?: boolean;
      readonly destructive?: boolean;
      /** Present makes the entry a check item. */
      readonly checked?: boolean;
      readonly onSelect: () => void;
    }
  | { readonly separator: true }
  | { readonly heading: string };

export interface MenuPlacement {
  readonly left: number;
  readonly top: number;
}

// The menu is placed before it is measured, from an assumed width and a height per kind of entry.
const ASSUMED_WIDTH = 200;
const EDGE_MARGIN = 8;
const ITEM_HEIGHT = 32;
const SEPARATOR_HEIGHT = 9;
const VERTICAL_PADDING = 16;

export function placeContextMenu(
  x: number,
  y: number,
  entries: readonly MenuEntry[],
  viewport: { readonly width: number; readonly height: number },
): MenuPlacement {
  let height = VERTICAL_PADDING;
  for (const entry of entries) height += 'separator' in entry ? SEPARATOR_HEIGHT : ITEM_HEIGHT;
  return {
    left: Math.min(x, viewport.width - ASSUMED_WIDTH - EDGE_MARGIN),
    top: Math.min(y, viewport.height - height),
  };
}

export interface ContextMenuProps {
  readonly x: number;
  readonly y: number;
  readonly entries: readonly MenuEntry[];
  readonly onClose: () => void;
  readonly ariaLabel?: string;
}

/** A pop-up menu at the pointer, drawn above everything, dismissed by a press outside it or by Escape. */
export function ContextMenu({ x, y, entries, onClose, ariaLabel }: ContextMenuProps) {
  const panel = useRef<HTMLDivElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (event.target instanceof Node && panel.current?.contains(event.target)) return;
      latestClose.current();
    };
    // Captured on the window, so Escape is handled before any dialog beneath hears it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.preventDefault();
      latestClose.current();
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    panel.current?.querySelector<HTMLElement>('[role^="menuitem"]:not(:disabled)')?.focus({ preventScroll: true });
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  const place = placeContextMenu(x, y, entries, { width: window.innerWidth, height: window.innerHeight });
  const withChecks = entries.some((entry) => 'onSelect' in entry && entry.checked !== undefined);

  const onPanelKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const items = [...(panel.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]:not(:disabled)') ?? [])];
    const focused = document.activeElement;
    const at = items.findIndex((item) => item === focused);
    const next = event.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };

  return createPortal(
    <div
      ref={panel}
      class="context-menu"
      role="menu"
      aria-label={ariaLabel}
      data-context-menu=""
      style={{ left: place.left, top: place.top }}
      onKeyDown={onPanelKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.map((entry, index) => {
        if ('separator' in entry) return <div key={index} class="context-menu-separator" role="separator" />;
        if ('heading' in entry)
          return (
            <div key={index} class="context-menu-heading" role="presentation">
              {entry.heading}
            </div>
          );
        const classes = ['context-menu-item'];
        if (entry.destructive === true) classes.push('is-destructive');
        return (
          <button
            key={index}
            type="button"
            class={classes.join(' ')}
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked === undefined ? undefined : entry.checked}
            disabled={entry.disabled === true}
            aria-disabled={entry.disabled === true ? 'true' : undefined}
            style={{ paddingLeft: 10 + 12 * (entry.indent ?? 0) }}
            onClick={() => {
              if (entry.disabled === true) return;
              onClose();
              entry.onSelect();
            }}
          >
            {withChecks && (
              <span class="context-menu-check" aria-hidden="true">
                {entry.checked === true ? '✓' : ''}
              </span>
            )}
            {entry.icon !== undefined && (
              <span class="context-menu-icon" aria-hidden="true">
                {entry.icon}
              </span>
            )}
            <span class="context-menu-label">{entry.label}</span>
          </button>
        );
      })}
    </div>,
    document.body,
  );
}

export { CONTEXT_MENU_SELECTOR };
