import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import type { DropTarget } from './drop';
import type { ShownRow } from './tree';
import { type RowMode, rowTextOf, TreeRow, type TreeRowCallbacks } from './TreeRow';

/**
 * Lists up to this many rows are drawn whole; a longer one draws the rows in view and a margin around them. About
 * what the window draws in a tall view, so no list costs much more to draw than that: a large vault's top level of
 * some hundred folders, drawn whole, made its first draw one long task.
 */
export const WINDOW_FROM = 100;
// Rows drawn past each edge of the view, so a quick scroll or a key press finds its row already drawn. A list's
// first draw leaves the margin to a draw after it has been painted, in a task of its own: the first draw of ten
// thousand rows after the first sync then creates a third of the rows, and the frame that lays them out none.
const MARGIN_ROWS = 40;
// The drawn range moves in steps of this many rows, so scrolling redraws the list only now and then.
const STEP_ROWS = 20;
// The height of an outline row in the style sheet, until a drawn row is measured.
const FIRST_PITCH = 28;

export interface TreeRowsProps {
  readonly rows: readonly ShownRow[];
  readonly mode: RowMode;
  readonly highlight?: string;
  readonly animate: boolean;
  readonly selectedId: string | null;
  readonly expandedIds: ReadonlySet<string>;
  readonly draggingId: string | null;
  readonly dropTarget: DropTarget | null;
  readonly conflictIds: ReadonlySet<string>;
  readonly containsConflictIds: ReadonlySet<string>;
  readonly callbacks: TreeRowCallbacks;
  /** The element that scrolls the rows. */
  readonly scroller: RefObject<HTMLElement | null>;
  /** Rows drawn wherever the list is scrolled (a row being revealed), with a neighbour on each side. */
  readonly keepIds?: readonly (string | null)[];
}

export interface DrawnRange {
  readonly first: number;
  /** One past the last. */
  readonly end: number;
}

/** Where the scroller shows the list, in pixels: what the drawn range is worked out from. */
export interface ListView {
  /** The scroller's offset. */
  readonly top: number;
  /** The scroller's visible height. */
  readonly height: number;
  /** Where the list's first row sits in the scroller's content. */
  readonly start: number;
  /** The distance from one row to the next. */
  readonly pitch: number;
  /** Rows drawn past each edge of the view. */
  readonly margin: number;
}

// The scroller's height as last laid out, by scroller. A list drawn in a scroller seen before (the tree after the
// first sync's placeholder, another view of the workspace) takes its first range from it without reading the layout.
const keptHeights = new WeakMap<Element, number>();

/**
 * Keeps the scroller's height whenever it is laid out, from before any list is drawn in it. The observer is told
 * after a layout, so reading the height there costs nothing.
 */
export function keepScrollerHeight(element: HTMLElement): () => void {
  if (typeof ResizeObserver !== 'function') return () => undefined;
  const observer = new ResizeObserver(() => {
    if (element.clientHeight > 0) keptHeights.set(element, element.clientHeight);
  });
  observer.observe(element);
  return () => observer.disconnect();
}

/**
 * The view a list is first drawn for, known without a layout: the scroller at its top (an offset kept for the view
 * is put back after the draw and scrolls the range there), its height as last laid out or else the window's, which
 * it never exceeds, and no margin yet.
 */
export function firstView(scroller: Element | null): ListView {
  const kept = scroller === null ? undefined : keptHeights.get(scroller);
  const height = kept ?? (window.innerHeight > 0 ? window.innerHeight : 0);
  return { top: 0, height, start: 0, pitch: FIRST_PITCH, margin: 0 };
}

/**
 * Whether two views draw the same rows of a list of any length, with gaps of the same height: scrolling within a
 * step then draws nothing again.
 */
function drawsAlike(a: ListView, b: ListView): boolean {
  const rangeA = drawnRange(Number.POSITIVE_INFINITY, a);
  const rangeB = drawnRange(Number.POSITIVE_INFINITY, b);
  return rangeA.first === rangeB.first && rangeA.end === rangeB.end && Math.abs(a.pitch - b.pitch) <= 0.5;
}

/** The rows a long list draws for a view of the scroller: those in view and a margin, widened to whole steps. */
export function drawnRange(count: number, { top, height, start, pitch, margin }: ListView): DrawnRange {
  const from = Math.floor((top - start) / pitch) - margin;
  const to = Math.ceil((top - start + height) / pitch) + margin;
  const first = Math.max(0, Math.floor(from / STEP_ROWS) * STEP_ROWS);
  const end = Math.min(count, Math.max(first, Math.ceil(to / STEP_ROWS) * STEP_ROWS));
  return { first, end };
}

/** The indexes to draw: the range, and each kept index with a neighbour on each side, in order. */
export function drawnIndexes(count: number, range: DrawnRange, kept: readonly number[]): number[] {
  const end = Math.min(range.end, count);
  const extra = new Set<number>();
  for (const at of kept)
    for (const near of [at - 1, at, at + 1])
      if (near >= 0 && near < count && (near < range.first || near >= end)) extra.add(near);
  const before = [...extra].filter((at) => at < range.first).sort((a, b) => a - b);
  const after = [...extra].filter((at) => at >= end).sort((a, b) => a - b);
  const inside = Array.from({ length: Math.max(0, end - range.first) }, (_, i) => range.first + i);
  return [...before, ...inside, ...after];
}

/** Where each row's item sits in the list, by id; the table is made at the first look-up. */
export function rowIndexes(rows: readonly ShownRow[]): (id: string) => number | undefined {
  let table: Map<string, number> | null = null;
  return (id) => {
    table ??= new Map(rows.map((row, index) => [row.item.id, index]));
    return table.get(id);
  };
}

/**
 * The rows of the tree list, one memoised row each. The list's state is turned into each row's own state here,
 * so selecting a note redraws the two rows whose selection changed and opening a folder redraws that folder's row
 * and the rows it adds. A long list draws only the rows in view and a margin; empty blocks of the rows' height
 * stand for the others, so the scroll bar and scroll offsets stay as if every row were drawn. The focused row, a
 * dragged row and the kept rows stay drawn wherever the list is scrolled.
 *
 * The drawn range follows the view as last measured. Drawing never reads the layout: the view is measured when
 * the scroller scrolls or is resized and after a draw has been painted, when the layout is already made, so a draw
 * (the first of ten thousand rows among them) is one task without a forced layout. A first draw takes the rows in
 * view from the scroller's kept height; the margin follows in a draw of its own once that one has been painted.
 */
export function TreeRows(props: TreeRowsProps) {
  const { rows, mode, dropTarget, callbacks, scroller } = props;
  const windowed = rows.length > WINDOW_FROM;
  const topGap = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<ListView>(() => firstView(scroller.current));
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const { t, language } = useTranslator();
  const text = useMemo(() => rowTextOf(t), [language]);

  // A scroll or resize keeps the margin drawn; only the measure after a paint widens it.
  const measure = (margin = view.margin) => {
    const element = scroller.current;
    const gap = topGap.current;
    if (element === null || gap === null) return;
    const drawn = gap.parentElement?.querySelectorAll<HTMLElement>('.tree-row') ?? [];
    const measured =
      drawn.length >= 2 ? drawn[1]!.getBoundingClientRect().top - drawn[0]!.getBoundingClientRect().top : 0;
    const next: ListView = {
      top: element.scrollTop,
      height: element.clientHeight,
      start: gap.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop,
      pitch: measured > 0 ? measured : view.pitch,
      margin,
    };
    if (next.height > 0) keptHeights.set(element, next.height);
    setView((now) => (drawsAlike(now, next) ? now : next));
  };
  const measureRef = useRef(measure);
  measureRef.current = measure;

  // The range follows the scroller's offset and size; the focused row is kept drawn.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (element === null) return;
    const onScroll = () => measureRef.current();
    const onFocus = (event: FocusEvent) => {
      const row = event.target instanceof Element ? event.target.closest<HTMLElement>('.tree-row') : null;
      setFocusedId(row?.dataset['nodeId'] ?? null);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    element.addEventListener('focusin', onFocus);
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(onScroll) : null;
    resize?.observe(element);
    return () => {
      element.removeEventListener('scroll', onScroll);
      element.removeEventListener('focusin', onFocus);
      resize?.disconnect();
    };
  }, [scroller]);

  // Measured again after each draw of a long list has been painted, the pitch taken from two drawn rows: rows of
  // another height or a list moved in its scroller draw again then, and a first draw's margin is added.
  useEffect(() => {
    if (windowed) measure(MARGIN_ROWS);
  });

  // Built the first time a kept row is looked up, not with each new list: a first draw of ten thousand rows has none.
  const indexOf = useMemo(() => rowIndexes(rows), [rows]);
  const row = ({ item, depth, index, siblings, subtitle }: ShownRow) => (
    <TreeRow
      key={item.id}
      text={text}
      mode={mode}
      subtitle={subtitle}
      highlight={props.highlight}
      node={item}
      depth={depth}
      index={index}
      siblings={siblings}
      animate={props.animate && !windowed}
      selected={item.id === props.selectedId}
      expanded={props.expandedIds.has(item.id)}
      dragging={item.id === props.draggingId}
      dropZone={dropTarget !== null && dropTarget.id === item.id ? dropTarget.position : null}
      inConflict={props.conflictIds.has(item.id)}
      containsConflict={props.containsConflictIds.has(item.id)}
      {...callbacks}
    />
  );
  if (!windowed) return <>{rows.map(row)}</>;

  const kept = [focusedId, props.draggingId, ...(props.keepIds ?? [])]
    .map((id) => (id === null ? undefined : indexOf(id)))
    .filter((at): at is number => at !== undefined);
  const indexes = drawnIndexes(rows.length, drawnRange(rows.length, view), kept);
  const drawn = [];
  let next = 0;
  for (const at of indexes) {
    if (at > next)
      drawn.push(
        <div
          key={`gap-${next}`}
          class="tree-rows-gap"
          style={{ height: `${(at - next) * view.pitch}px` }}
          aria-hidden="true"
        />,
      );
    drawn.push(row(rows[at]!));
    next = at + 1;
  }
  if (next < rows.length)
    drawn.push(
      <div
        key={`gap-${next}`}
        class="tree-rows-gap"
        style={{ height: `${(rows.length - next) * view.pitch}px` }}
        aria-hidden="true"
      />,
    );
  return (
    <>
      <div key="gap-top" ref={topGap} class="tree-rows-gap" aria-hidden="true" />
      {drawn}
    </>
  );
}
