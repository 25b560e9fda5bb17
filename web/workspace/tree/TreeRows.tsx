import type { RefObject } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { DropTarget } from './drop';
import type { ShownRow } from './tree';
import { type RowMode, TreeRow, type TreeRowCallbacks } from './TreeRow';

/**
 * Lists up to this many rows are drawn whole; a longer one draws the rows in view and a margin around them. About
 * what the window draws in a tall view, so no list costs much more to draw than that: a large vault's top level of
 * some hundred folders, drawn whole, made its first draw one long task.
 */
export const WINDOW_FROM = 100;
// Rows drawn past each edge of the view, so a quick scroll or a key press finds its row already drawn.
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

/**
 * The rows a long list draws for a view of the scroller: those in view and a margin, widened to whole steps. `start`
 * is where the list's first row sits in the scroller's content, `pitch` the distance from one row to the next.
 */
export function drawnRange(
  count: number,
  view: { top: number; height: number },
  start: number,
  pitch: number,
): DrawnRange {
  const from = Math.floor((view.top - start) / pitch) - MARGIN_ROWS;
  const to = Math.ceil((view.top - start + view.height) / pitch) + MARGIN_ROWS;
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
 */
export function TreeRows(props: TreeRowsProps) {
  const { rows, mode, dropTarget, callbacks, scroller } = props;
  const windowed = rows.length > WINDOW_FROM;
  const topGap = useRef<HTMLDivElement>(null);
  // Before the scroller is measured: the rows at the top.
  const [range, setRange] = useState<DrawnRange>({ first: 0, end: MARGIN_ROWS + STEP_ROWS });
  const [pitch, setPitch] = useState(FIRST_PITCH);
  const [focusedId, setFocusedId] = useState<string | null>(null);

  const measure = () => {
    const element = scroller.current;
    const gap = topGap.current;
    if (element === null || gap === null) return;
    const start = gap.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop;
    const next = drawnRange(rows.length, { top: element.scrollTop, height: element.clientHeight }, start, pitch);
    setRange((now) => (now.first === next.first && now.end === next.end ? now : next));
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

  // Measured again whenever the rows change, and the pitch taken from two drawn rows.
  useLayoutEffect(() => {
    if (!windowed) return;
    const drawn = topGap.current?.parentElement?.querySelectorAll<HTMLElement>('.tree-row') ?? [];
    if (drawn.length >= 2) {
      const measured = drawn[1]!.getBoundingClientRect().top - drawn[0]!.getBoundingClientRect().top;
      if (measured > 0 && Math.abs(measured - pitch) > 0.5) {
        setPitch(measured);
        return;
      }
    }
    measure();
  });

  // Built the first time a kept row is looked up, not with each new list: a first draw of ten thousand rows has none.
  const indexOf = useMemo(() => rowIndexes(rows), [rows]);
  const row = ({ item, depth, index, siblings, subtitle }: ShownRow) => (
    <TreeRow
      key={item.id}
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
  const indexes = drawnIndexes(rows.length, range, kept);
  const drawn = [];
  let next = 0;
  for (const at of indexes) {
    if (at > next)
      drawn.push(
        <div
          key={`gap-${next}`}
          class="tree-rows-gap"
          style={{ height: `${(at - next) * pitch}px` }}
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
        style={{ height: `${(rows.length - next) * pitch}px` }}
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
