import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import type { DropTarget } from './drop';
import { buildTree, conflictAncestorIds, type Forest, outlineRows, type TreeNodeRow } from './tree';
import { rowTextOf, TreeRow, type TreeRowCallbacks } from './TreeRow';
import { TreeRows } from './TreeRows';

// Every note row drawn asks for its type's icon: the count of those calls is the count of note rows drawn.
const drawn = vi.hoisted(() => ({ notes: 0 }));
vi.mock('../../ui', async (original) => {
  const actual = await original<typeof import('../../ui')>();
  return {
    ...actual,
    nodeTypeIcon: (...args: Parameters<typeof actual.nodeTypeIcon>) => {
      drawn.notes += 1;
      return actual.nodeTypeIcon(...args);
    },
  };
});

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

const ME = 'me';
const row = (id: string, parent: string | null, position: number, type = 'rich_text'): TreeNodeRow => ({
  nodeId: id,
  parentNodeId: parent,
  ownerUserId: ME,
  label: id,
  metadata: { type },
  position,
  createdAt: '2026-03-01T09:00:00Z',
  updatedAt: '2026-03-01T09:00:00Z',
});

// a {a1, a2}, b {b1, sub {s1}, b2}, c
const forest: Forest = buildTree(
  [
    row('a', null, 0, 'folder'),
    row('a1', 'a', 0),
    row('a2', 'a', 1),
    row('b', null, 1, 'folder'),
    row('b1', 'b', 0),
    row('sub', 'b', 1, 'folder'),
    row('s1', 'sub', 0),
    row('b2', 'b', 2),
    row('c', null, 2),
  ],
  ME,
);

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
const NO_SCROLLER = { current: null };

interface ListState {
  readonly expandedIds: ReadonlySet<string>;
  readonly selectedId?: string | null;
  readonly draggingId?: string | null;
  readonly dropTarget?: DropTarget | null;
  readonly conflictIds?: ReadonlySet<string>;
}

function Outline({
  expandedIds,
  selectedId = null,
  draggingId = null,
  dropTarget = null,
  conflictIds = NONE,
}: ListState) {
  return (
    <div>
      <TreeRows
        rows={outlineRows(forest, expandedIds)}
        mode="outline"
        animate={false}
        selectedId={selectedId}
        expandedIds={expandedIds}
        draggingId={draggingId}
        dropTarget={dropTarget}
        conflictIds={conflictIds}
        containsConflictIds={conflictAncestorIds(forest, conflictIds)}
        callbacks={callbacks}
        scroller={NO_SCROLLER}
      />
    </div>
  );
}

const shownIds = (container: Element) =>
  [...container.querySelectorAll<HTMLElement>('.tree-row')].map((element) => element.dataset['nodeId']);

describe('TreeRow redrawing', () => {
  it('opening or closing a folder redraws only that folder’s rows', () => {
    const view = render(<Outline expandedIds={new Set(['a', 'b'])} />);
    expect(shownIds(view.container)).toEqual(['a', 'a1', 'a2', 'b', 'b1', 'sub', 'b2', 'c']);
    drawn.notes = 0;
    view.rerender(<Outline expandedIds={new Set(['b'])} />);
    expect(shownIds(view.container)).toEqual(['a', 'b', 'b1', 'sub', 'b2', 'c']);
    expect(drawn.notes).toBe(0);
    view.rerender(<Outline expandedIds={new Set(['a', 'b'])} />);
    expect(shownIds(view.container)).toEqual(['a', 'a1', 'a2', 'b', 'b1', 'sub', 'b2', 'c']);
    // a1 and a2 drawn as they come back; b's notes and c left alone.
    expect(drawn.notes).toBe(2);
  });

  it('a folder deep inside another still opens and closes, and its parent’s other rows stay as drawn', () => {
    const view = render(<Outline expandedIds={new Set(['b'])} />);
    drawn.notes = 0;
    view.rerender(<Outline expandedIds={new Set(['b', 'sub'])} />);
    expect(shownIds(view.container)).toEqual(['a', 'b', 'b1', 'sub', 's1', 'b2', 'c']);
    expect(drawn.notes).toBe(1);
    view.rerender(<Outline expandedIds={new Set(['b'])} />);
    expect(shownIds(view.container)).toEqual(['a', 'b', 'b1', 'sub', 'b2', 'c']);
    // A set naming the same open folders, or other folders that are not shown, redraws nothing.
    drawn.notes = 0;
    view.rerender(<Outline expandedIds={new Set(['b', 'not-shown'])} />);
    expect(drawn.notes).toBe(0);
  });

  it.each([
    ['selecting a note', { selectedId: 'b1' }, { selectedId: 'b2' }, 2, ['b2']],
    [
      'a drag over a note',
      { draggingId: 'a1' },
      { draggingId: 'a1', dropTarget: { id: 'b1', position: 'before' } },
      1,
      [],
    ],
    ['a note falling into conflict', {}, { conflictIds: new Set(['b1']) }, 1, []],
  ] as const)('%s redraws only the rows whose own state changed', (_name, before, after, notes, selected) => {
    const open = new Set(['a', 'b']);
    const view = render(<Outline expandedIds={open} {...before} />);
    drawn.notes = 0;
    view.rerender(<Outline expandedIds={open} {...after} />);
    expect(drawn.notes).toBe(notes);
    const marked = [...view.container.querySelectorAll<HTMLElement>('.tree-row.is-selected')].map(
      (el) => el.dataset['nodeId'],
    );
    expect(marked).toEqual(selected);
  });
});

describe('TreeRow presses', () => {
  it.each([
    ['a primary click opens the note', (el: Element) => fireEvent.click(el, { button: 0 }), ['select c']],
    [
      'a secondary click only opens the menu',
      (el: Element) => {
        fireEvent.mouseDown(el, { button: 2 });
        fireEvent.contextMenu(el, { button: 2, clientX: 5, clientY: 6 });
        fireEvent.mouseUp(el, { button: 2 });
        fireEvent.click(el, { button: 2 });
      },
      ['menu c 5,6'],
    ],
    ['a middle click does nothing', (el: Element) => fireEvent.click(el, { button: 1 }), []],
    [
      'a secondary press followed by a primary click, as WebKitGTK sends it, only opens the menu',
      (el: Element) => {
        fireEvent.mouseDown(el, { button: 2 });
        fireEvent.contextMenu(el, { button: 2, clientX: 5, clientY: 6 });
        fireEvent.click(el, { button: 0 });
      },
      ['menu c 5,6'],
    ],
    [
      'after the menu, the next press opens the note',
      (el: Element) => {
        fireEvent.contextMenu(el, { button: 2, clientX: 5, clientY: 6 });
        fireEvent.keyDown(el, { key: 'Escape' });
        fireEvent.mouseDown(el, { button: 0 });
        fireEvent.click(el, { button: 0 });
      },
      ['menu c 5,6', 'select c'],
    ],
  ] as const)('%s', (_name, press, expected) => {
    const heard: string[] = [];
    const node = forest.find((item) => item.id === 'c')!;
    const view = render(
      <TreeRow
        {...callbacks}
        text={rowTextOf((key, values) => String(Translator.t(key, values)))}
        node={node}
        depth={0}
        index={0}
        animate={false}
        selected={false}
        expanded={false}
        dragging={false}
        dropZone={null}
        inConflict={false}
        containsConflict={false}
        onSelect={(item) => heard.push(`select ${item.id}`)}
        onContextMenu={(item, x, y) => heard.push(`menu ${item.id} ${x},${y}`)}
      />,
    );
    press(view.container.querySelector('.tree-row')!);
    expect(heard).toEqual(expected);
  });
});
