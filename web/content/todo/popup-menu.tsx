import { createPortal } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';

export type MenuEntry =
  | {
      readonly label: string;
      readonly disabled?: boolean;
      readonly destructive?: boolean;
      /** Present makes the entry a check item. */
      readonly checked?: boolean;
      readonly onSelect: () => void;
    }
  | { readonly separator: true }
  | { readonly heading: string };

export interface PopupMenuProps {
  readonly x: number;
  readonly y: number;
  readonly entries: readonly MenuEntry[];
  readonly onClose: () => void;
  readonly ariaLabel?: string;
}

const EDGE_MARGIN_PX = 8;

/** A menu at a point of the window, above everything; a press outside it or Escape closes it. */
export function PopupMenu({ x, y, entries, onClose, ariaLabel }: PopupMenuProps) {
  const panel = useRef<HTMLDivElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (event.target instanceof Node && panel.current?.contains(event.target)) return;
      latestClose.current();
    };
    // Captured, so Escape closes the menu before a popover or dialog beneath hears it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.preventDefault();
      latestClose.current();
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    const element = panel.current;
    if (element !== null) {
      // Kept inside the window once its size is known.
      const rect = element.getBoundingClientRect();
      element.style.left = `${Math.max(EDGE_MARGIN_PX, Math.min(x, window.innerWidth - rect.width - EDGE_MARGIN_PX))}px`;
      element.style.top = `${Math.max(EDGE_MARGIN_PX, Math.min(y, window.innerHeight - rect.height - EDGE_MARGIN_PX))}px`;
      element.querySelector<HTMLElement>('[role^="menuitem"]:not(:disabled)')?.focus({ preventScroll: true });
    }
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [x, y]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const items = [...(panel.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]:not(:disabled)') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };
  const withChecks = entries.some((entry) => 'onSelect' in entry && entry.checked !== undefined);

  return createPortal(
    <div
      ref={panel}
      class="todo-menu"
      role="menu"
      aria-label={ariaLabel}
      data-context-menu=""
      style={{ left: x, top: y }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.map((entry, index) => {
        if ('separator' in entry) return <div key={index} class="todo-menu__separator" role="separator" />;
        if ('heading' in entry)
          return (
            <div key={index} class="todo-menu__heading" role="presentation">
              {entry.heading}
            </div>
          );
        return (
          <button
            key={index}
            type="button"
            class={`todo-menu__item${entry.destructive === true ? ' is-destructive' : ''}`}
            role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
            aria-checked={entry.checked}
            disabled={entry.disabled === true}
            onClick={() => {
              onClose();
              entry.onSelect();
            }}
          >
            {withChecks && (
              <span class="todo-menu__check" aria-hidden="true">
                {entry.checked === true ? '✓' : ''}
              </span>
            )}
            {entry.label}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
