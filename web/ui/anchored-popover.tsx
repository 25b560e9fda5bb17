import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { type PopoverPlacement, type PopoverPosition, placePopover } from './popover-placement';
import './ui.css';

/** Marks an open context menu: a press inside one does not close a popover. */
export const CONTEXT_MENU_SELECTOR = '[data-context-menu]';

export interface AnchoredPopoverProps {
  /** The element the popover points at; without one nothing shows. */
  anchor: HTMLElement | null;
  /** A press outside, or Escape. */
  onClose: () => void;
  placement?: PopoverPlacement;
  className?: string;
  ariaLabel: string;
  /** Move focus into the popover once it is placed. */
  focusOnOpen?: boolean;
  children?: ComponentChildren;
}

// Until it is first measured the panel waits far outside the window, so it is never seen in the wrong place.
const UNPLACED: PopoverPosition = { side: 'below', left: -10000, top: -10000, maxHeight: 0, arrowOffset: 0 };

function measure(anchor: HTMLElement, panel: HTMLElement, body: HTMLElement, placement: PopoverPlacement) {
  const rect = anchor.getBoundingClientRect();
  return placePopover(
    { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
    // The panel's frame around the scrolling body counts towards its height.
    { width: panel.offsetWidth, contentHeight: body.scrollHeight + (panel.offsetHeight - body.clientHeight) },
    { width: window.innerWidth, height: window.innerHeight },
    placement,
  );
}

function samePosition(a: PopoverPosition, b: PopoverPosition): boolean {
  return (
    a.side === b.side &&
    a.left === b.left &&
    a.top === b.top &&
    a.maxHeight === b.maxHeight &&
    a.arrowOffset === b.arrowOffset
  );
}

function useDismissal(anchor: HTMLElement | null, panel: { current: HTMLElement | null }, onClose: () => void) {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (anchor === null) return undefined;
    // Captured, so the popover sees the press before the handlers of whatever was pressed.
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (panel.current?.contains(target) || anchor.contains(target)) return;
      if (target instanceof Element && target.closest(CONTEXT_MENU_SELECTOR) !== null) return;
      latest.current();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [anchor]);
}

/** A floating panel drawn above everything, pointing at its anchor. */
export function AnchoredPopover({
  anchor,
  onClose,
  placement = 'below',
  className,
  ariaLabel,
  focusOnOpen = false,
  children,
}: AnchoredPopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<PopoverPosition>(UNPLACED);
  const placed = position !== UNPLACED;
  useDismissal(anchor, panel, onClose);

  useLayoutEffect(() => {
    setPosition(UNPLACED);
    if (anchor === null) return undefined;
    const place = () => {
      if (panel.current === null || body.current === null) return;
      const next = measure(anchor, panel.current, body.current, placement);
      setPosition((current) => (samePosition(current, next) ? current : next));
    };
    place();
    window.addEventListener('resize', place);
    // Any scroll in the document can move the anchor: captured, since scroll events do not bubble.
    document.addEventListener('scroll', place, true);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : null;
    if (panel.current !== null) observer?.observe(panel.current);
    if (body.current?.firstElementChild) observer?.observe(body.current.firstElementChild);
    return () => {
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, true);
      observer?.disconnect();
    };
  }, [anchor, placement]);

  useEffect(() => {
    if (focusOnOpen && placed) panel.current?.focus({ preventScroll: true });
  }, [focusOnOpen, placed]);

  if (anchor === null) return null;

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    onClose();
  };
  const classes = `mac-popover mac-popover--${position.side}${className ? ` ${className}` : ''}`;
  const arrowStyle = position.side === 'left' ? { top: position.arrowOffset } : { left: position.arrowOffset };
  return createPortal(
    <div
      ref={panel}
      class={classes}
      role="dialog"
      aria-label={ariaLabel}
      tabIndex={-1}
      data-todo-card-portal=""
      style={{ left: position.left, top: position.top }}
      onKeyDown={onKeyDown}
    >
      <span class="mac-popover__arrow" aria-hidden="true" style={arrowStyle} />
      <div ref={body} class="mac-popover__body" style={placed ? { maxHeight: position.maxHeight } : undefined}>
        <div class="mac-popover__content">{children}</div>
      </div>
    </div>,
    document.body,
  );
}
