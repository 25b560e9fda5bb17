import { describe, expect, it } from 'vitest';

import { type AnchorRect, placePopover, type PopoverPlacement, type PopoverPosition } from './popover-placement';

const WINDOW = { width: 800, height: 600 };
const PANEL = { width: 200, contentHeight: 150 };

describe('placePopover', () => {
  it.each<{
    name: string;
    anchor: AnchorRect;
    panel?: { width: number; contentHeight: number };
    preferred?: PopoverPlacement;
    expected: PopoverPosition;
  }>([
    {
      name: 'goes below an anchor with room under it',
      anchor: { left: 100, top: 100, width: 40, height: 20 },
      expected: { side: 'below', left: 100, top: 128, maxHeight: 464, arrowOffset: 20 },
    },
    {
      name: 'goes above an anchor near the bottom with less than 240 pixels under it',
      anchor: { left: 100, top: 400, width: 40, height: 20 },
      panel: { width: 200, contentHeight: 300 },
      expected: { side: 'above', left: 100, top: 92, maxHeight: 584, arrowOffset: 20 },
    },
    {
      name: 'goes below when a short panel fits although less than 240 pixels are left',
      anchor: { left: 100, top: 400, width: 40, height: 20 },
      panel: { width: 200, contentHeight: 100 },
      expected: { side: 'below', left: 100, top: 428, maxHeight: 164, arrowOffset: 20 },
    },
    {
      name: 'keeps 8 pixels to the top when there is little room above either',
      anchor: { left: 100, top: 500, width: 40, height: 20 },
      panel: { width: 200, contentHeight: 900 },
      expected: { side: 'above', left: 100, top: 8, maxHeight: 584, arrowOffset: 20 },
    },
    {
      name: 'shifts left near the right edge, keeping 8 pixels to it, with the arrow still on the anchor',
      anchor: { left: 760, top: 100, width: 30, height: 20 },
      expected: { side: 'below', left: 592, top: 128, maxHeight: 464, arrowOffset: 183 },
    },
    {
      name: 'keeps the arrow 14 pixels from the corner when the anchor is off the panel',
      anchor: { left: -50, top: 100, width: 10, height: 20 },
      expected: { side: 'below', left: 8, top: 128, maxHeight: 464, arrowOffset: 14 },
    },
    {
      name: 'goes left when asked and there is room',
      anchor: { left: 500, top: 100, width: 40, height: 20 },
      preferred: 'left',
      expected: { side: 'left', left: 292, top: 86, maxHeight: 584, arrowOffset: 24 },
    },
    {
      name: 'goes below instead of left without room on the left',
      anchor: { left: 150, top: 100, width: 40, height: 20 },
      preferred: 'left',
      expected: { side: 'below', left: 150, top: 128, maxHeight: 464, arrowOffset: 20 },
    },
    {
      name: 'keeps a left panel inside the window near the bottom',
      anchor: { left: 500, top: 580, width: 40, height: 16 },
      preferred: 'left',
      expected: { side: 'left', left: 292, top: 442, maxHeight: 584, arrowOffset: 136 },
    },
  ])('$name', ({ anchor, panel = PANEL, preferred = 'below', expected }) => {
    expect(placePopover(anchor, panel, WINDOW, preferred)).toEqual(expected);
  });
});
