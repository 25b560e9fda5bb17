import { act, cleanup, render } from '@testing-library/preact';
import type { RefObject } from 'preact';
import { render as draw } from 'preact';
import { useRef } from 'preact/hooks';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import { buildTree, flatRows, type ShownRow, type TreeNodeRow } from './tree';
import type { TreeRowCallbacks } from './TreeRow';
import {
  drawnIndexes,
  drawnRange,
  keepScrollerHeight,
  rowIndexes,
  TreeRows,
  type TreeRowsProps,
  WINDOW_FROM,
} from './TreeRows';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('drawnRange', () => {
  it.each([
    ['at the top', 0, { first: 0, end: 60 }],
    ['scrolled into the middle: a margin above and below, in whole steps', 28 * 500, { first: 460, end: 560 }],
    ['at the bottom', 28 * 990, { first: 940, end: 1000 }],
  ])('%s', (_name, top, expected) => {
    // 1,000 rows of 28 pixels in a view of 560 (20 rows), the list starting at the top of the scroller.
    expect(drawnRange(1000, { top, height: 560, start: 0, pitch: 28, margin: 40 })).toEqual(expected);
  });

  it('counts from where the list starts in the scroller', () => {
    expect(drawnRange(1000, { top: 28 * 500 + 100, height: 560, start: 100, pitch: 28, margin: 40 })).toEqual({
      first: 460,
      end: 560,
    });
  });
});

describe('drawnIndexes', () => {
  it('adds kept rows with a neighbour on each side, in order, and never past either end', () => {
    expect(drawnIndexes(100, { first: 40, end: 43 }, [0, 90, 41, 99])).toEqual([0, 1, 40, 41, 42, 89, 90, 91, 98, 99]);
  });

  it('draws only kept rows when the range lies past a list that became shorter', () => {
    expect(drawnIndexes(10, { first: 40, end: 60 }, [5])).toEqual([4, 5, 6]);
  });
});

const ME = 'me';
const notes = (count: number): TreeNodeRow[] =>
  Array.from({ length: count }, (_, i) => ({
    nodeId: `n${i}`,
    parentNodeId: null,
    ownerUserId: ME,
    label: `Note ${i}`,
    metadata: { type: 'rich_text' },
    position: i,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
  }));

const noop = () => undefined;
const callbacks: TreeRowCallbacks = {
  onToggle: noop,
  onSelect: noop,
  onContextMenu: noop,
  onDragStart: noop,
  onDragEnd: noop,
  onDragOver: noop,
  onDrop: noop,
  acceptsDrop: () => false,
};
const NONE: ReadonlySet<string> = new Set();
const PITCH = 28;
const VIEW = 560;

// A browse list of plain notes with nothing selected, dragged or in conflict.
function plainList(rows: readonly ShownRow[], scroller: RefObject<HTMLElement | null>): TreeRowsProps {
  return {
    rows,
    mode: 'browse',
    animate: false,
    selectedId: null,
    draggingId: null,
    dropTarget: null,
    expandedIds: NONE,
    conflictIds: NONE,
    containsConflictIds: NONE,
    callbacks,
    scroller,
  };
}

// The document lays nothing out here: the scroller is given a height and an offset, and the list's top sits where
// that offset puts it.
function List({ count, keepIds = [] }: { count: number; keepIds?: string[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = flatRows(buildTree(notes(count), ME));
  return (
    <div class="tree-list" ref={scroller}>
      <div class="tree-rows">
        <TreeRows {...plainList(rows, scroller)} keepIds={keepIds} />
      </div>
    </div>
  );
}

function layOut() {
  let scrollTop = 0;
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('tree-list') ? VIEW : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('tree-list') ? scrollTop : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const top = this.classList.contains('tree-rows-gap') && this.previousElementSibling === null ? -scrollTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  return (container: Element, top: number) =>
    act(() => {
      scrollTop = top;
      container.querySelector('.tree-list')!.dispatchEvent(new Event('scroll'));
    });
}

const drawnIds = (container: Element) =>
  [...container.querySelectorAll<HTMLElement>('.tree-row')].map((row) => row.dataset['nodeId']);
const gapHeights = (container: Element) =>
  [...container.querySelectorAll<HTMLElement>('.tree-rows-gap')].map((gap) => gap.style.height).filter((h) => h !== '');

describe('row indexes', () => {
  it('finds each row by its item, nothing for an id not listed, and reads the rows only when asked', () => {
    const rows = flatRows(buildTree(notes(5), ME));
    const map = vi.spyOn(rows, 'map');
    const indexOf = rowIndexes(rows);
    expect(map).not.toHaveBeenCalled();
    expect(['n0', 'n3', 'n4', 'absent'].map(indexOf)).toEqual([0, 3, 4, undefined]);
    expect(indexOf('n2')).toBe(2);
    expect(map).toHaveBeenCalledTimes(1);
  });
});

describe('TreeRows in a long list', () => {
  it('draws a list up to the limit whole', () => {
    layOut();
    const view = render(<List count={WINDOW_FROM} />);
    expect(drawnIds(view.container)).toHaveLength(WINDOW_FROM);
    expect(view.container.querySelector('.tree-rows-gap')).toBeNull();
  });

  it('draws a list just past the limit as a long one: the rows in view and a margin', () => {
    layOut();
    const view = render(<List count={WINDOW_FROM + 50} />);
    expect(drawnIds(view.container)).toEqual(Array.from({ length: 60 }, (_, i) => `n${i}`));
    expect(gapHeights(view.container)).toEqual([`${(WINDOW_FROM + 50 - 60) * PITCH}px`]);
  });

  it('draws the rows in view and a margin, and blocks of the rows’ height for the rest; scrolling moves them', async () => {
    const scrollTo = layOut();
    const view = render(<List count={1000} />);
    expect(drawnIds(view.container)).toEqual(Array.from({ length: 60 }, (_, i) => `n${i}`));
    expect(gapHeights(view.container)).toEqual([`${940 * PITCH}px`]);
    await scrollTo(view.container, PITCH * 500);
    const drawn = drawnIds(view.container);
    expect(drawn[0]).toBe('n460');
    expect(drawn).toHaveLength(100);
    expect(gapHeights(view.container)).toEqual([`${460 * PITCH}px`, `${440 * PITCH}px`]);
  });

  it('keeps a kept row and the focused row drawn with their neighbours wherever the list is scrolled', async () => {
    const scrollTo = layOut();
    const view = render(<List count={1000} keepIds={['n700']} />);
    expect(drawnIds(view.container).slice(-3)).toEqual(['n699', 'n700', 'n701']);
    const row = view.container.querySelector<HTMLElement>('.tree-row[data-node-id="n10"]')!;
    await act(() => row.focus());
    await scrollTo(view.container, PITCH * 500);
    const drawn = drawnIds(view.container);
    expect(drawn.slice(0, 4)).toEqual(['n9', 'n10', 'n11', 'n460']);
    expect(document.activeElement).toBe(row);
    expect(drawn).toContain('n700');
  });
});

describe('TreeRows’ first draw', () => {
  // A view of 40 rows: more than a list drew before it had measured its scroller.
  const TALL = 40 * PITCH;

  // Told in a later task, as a scroller is told after its layout.
  class ToldLater {
    constructor(private readonly told: () => void) {}
    observe() {
      setTimeout(() => this.told(), 0);
    }
    disconnect() {}
  }
  const later = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['the scroller’s height kept from its layout before the list came', true, 3 * TALL],
    ['the window’s height when the scroller was never laid out', false, TALL],
  ])(
    'draws the rows in view for %s at once, reading no layout, and the margin once painted',
    async (_name, kept, windowHeight) => {
      vi.stubGlobal('innerHeight', windowHeight);
      vi.stubGlobal('ResizeObserver', ToldLater);
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('tree-list') ? TALL : 0;
      });
      const scroller = document.createElement('div');
      scroller.className = 'tree-list';
      document.body.append(scroller);
      if (kept) keepScrollerHeight(scroller);
      await later();
      const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
      const rows = flatRows(buildTree(notes(1000), ME));
      const list = <TreeRows {...plainList(rows, { current: scroller })} />;
      // The view's 40 rows, right as the draw returns.
      draw(list, scroller);
      expect(drawnIds(scroller)).toEqual(Array.from({ length: 40 }, (_, i) => `n${i}`));
      expect(rect).not.toHaveBeenCalled();
      // Measured once painted: the same view and a margin of 40 below it, the rows drawn first left as they were.
      const row = scroller.querySelector('.tree-row')!;
      await act(async () => new Promise((resolve) => setTimeout(resolve, 150)));
      expect(drawnIds(scroller)).toEqual(Array.from({ length: 80 }, (_, i) => `n${i}`));
      expect(scroller.querySelector('.tree-row')).toBe(row);
      draw(null, scroller);
      scroller.remove();
    },
  );

  it('a list whose rows change where it is scrolled draws the rows there, reading no layout', async () => {
    const scrollTo = layOut();
    const view = render(<List count={1000} />);
    await scrollTo(view.container, PITCH * 500);
    view.rerender(<List count={1200} />);
    const drawn = drawnIds(view.container);
    expect(drawn[0]).toBe('n460');
    expect(drawn).toHaveLength(100);
  });
});
