// Where an anchored popover goes, as a pure function of rectangles: the layout rules of the popover with nothing
// of the DOM in them, so that every case can be checked in a table.

/** Distance kept to the window's edges, in pixels. */
export const POPOVER_EDGE_MARGIN_PX = 8;
/** Distance between the anchor and the panel, in pixels. */
export const POPOVER_ANCHOR_GAP_PX = 8;
/** The arrow keeps this far from the panel's corners, in pixels. */
export const POPOVER_ARROW_INSET_PX = 14;
/** A panel goes below its anchor only when at least this much of it (or all of it, when shorter) fits there. */
export const POPOVER_MIN_BELOW_PX = 240;

export type PopoverPlacement = 'below' | 'left';
export type PopoverSide = 'below' | 'above' | 'left';

export interface AnchorRect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export interface PopoverMeasure {
  /** The panel's width. */
  readonly width: number;
  /** The full height of the panel's content, before any limit. */
  readonly contentHeight: number;
}

export interface ViewportSize {
  readonly width: number;
  readonly height: number;
}

export interface PopoverPosition {
  readonly side: PopoverSide;
  readonly left: number;
  readonly top: number;
  readonly maxHeight: number;
  /** From the panel's top for side "left", from its left otherwise. */
  readonly arrowOffset: number;
}

// The upper bound loses to the lower one when the range is empty, so a tiny window still gives a sane place.
function clamp(value: number, lowest: number, highest: number): number {
  return Math.max(lowest, Math.min(value, highest));
}

export function placePopover(
  anchor: AnchorRect,
  panel: PopoverMeasure,
  viewport: ViewportSize,
  preferred: PopoverPlacement,
): PopoverPosition {
  const margin = POPOVER_EDGE_MARGIN_PX;
  const gap = POPOVER_ANCHOR_GAP_PX;
  const inset = POPOVER_ARROW_INSET_PX;
  const anchorBottom = anchor.top + anchor.height;
  const tallest = viewport.height - 2 * margin;
  const shownHeight = Math.min(panel.contentHeight, tallest);

  const leftOfAnchor = anchor.left - gap - panel.width;
  if (preferred === 'left' && leftOfAnchor >= margin) {
    const top = clamp(anchor.top - inset, margin, viewport.height - margin - shownHeight);
    return {
      side: 'left',
      left: leftOfAnchor,
      top,
      maxHeight: tallest,
      arrowOffset: clamp(anchor.top + anchor.height / 2 - top, inset, shownHeight - inset),
    };
  }

  const left = clamp(anchor.left, margin, viewport.width - margin - panel.width);
  const arrowOffset = clamp(anchor.left + anchor.width / 2 - left, inset, panel.width - inset);
  const belowTop = anchorBottom + gap;
  if (belowTop + Math.min(panel.contentHeight, POPOVER_MIN_BELOW_PX) <= viewport.height - margin) {
    return { side: 'below', left, top: belowTop, maxHeight: viewport.height - margin - belowTop, arrowOffset };
  }
  return {
    side: 'above',
    left,
    top: Math.max(margin, anchor.top - gap - shownHeight),
    maxHeight: tallest,
    arrowOffset,
  };
}
