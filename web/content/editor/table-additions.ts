// Table cells with a background colour, and the column widths filled in as shown before a border is dragged.
import { Extension } from '@tiptap/core';
import { TableCell, TableHeader } from '@tiptap/extension-table';
import type { Node as DocNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { columnResizingPluginKey, TableMap } from '@tiptap/pm/tables';
import type { EditorView } from '@tiptap/pm/view';

import { normalizeCssColor, styleProperty } from './palettes';

const backgroundColor = {
  default: null,
  parseHTML: (element: HTMLElement) => normalizeCssColor(styleProperty(element, 'background-color')),
  renderHTML: (attributes: Record<string, unknown>) =>
    typeof attributes['backgroundColor'] === 'string' && attributes['backgroundColor'] !== ''
      ? { style: `background-color: ${attributes['backgroundColor']}` }
      : {},
};

export const ColoredTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), backgroundColor };
  },
});

export const ColoredTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), backgroundColor };
  },
});

function hasAllWidths(cell: DocNode): boolean {
  const widths: unknown = cell.attrs['colwidth'];
  const span = Number(cell.attrs['colspan'] ?? 1);
  return (
    Array.isArray(widths) && widths.length === span && widths.every((width) => typeof width === 'number' && width > 0)
  );
}

/**
 * Gives every cell of the table at `tablePos` explicit column widths measured from its first row, keeping widths
 * a cell already has. Kept out of the undo history: it only writes down what is on screen.
 */
export function fillColumnWidths(view: EditorView, tablePos: number): boolean {
  const table = view.state.doc.nodeAt(tablePos);
  if (table === null || table.type.name !== 'table') return false;
  let complete = true;
  table.descendants((node) => {
    if (node.type.spec['tableRole'] === 'cell' || node.type.spec['tableRole'] === 'header_cell') {
      if (!hasAllWidths(node)) complete = false;
      return false;
    }
    return true;
  });
  if (complete) return false;
  const map = TableMap.get(table);
  const columns: number[] = [];
  const firstRow = table.firstChild;
  let offset = tablePos + 2;
  firstRow?.forEach((cell) => {
    const dom = view.nodeDOM(offset);
    const span = Number(cell.attrs['colspan'] ?? 1);
    const width = dom instanceof HTMLElement ? dom.getBoundingClientRect().width / span : 0;
    for (let index = 0; index < span; index += 1) columns.push(Math.round(width));
    offset += cell.nodeSize;
  });
  if (columns.length < map.width || columns.some((width) => width <= 0)) return false;
  const tr = view.state.tr;
  const seen = new Set<number>();
  for (const cellOffset of map.map) {
    if (seen.has(cellOffset)) continue;
    seen.add(cellOffset);
    const cell = table.nodeAt(cellOffset);
    if (cell === null || hasAllWidths(cell)) continue;
    const rect = map.findCell(cellOffset);
    const given: unknown = cell.attrs['colwidth'];
    const own: readonly unknown[] = Array.isArray(given) ? given : [];
    const widths = columns.slice(rect.left, rect.right).map((width, index) => {
      const mine = own[index];
      return typeof mine === 'number' && mine > 0 ? mine : width;
    });
    tr.setNodeMarkup(tablePos + 1 + cellOffset, undefined, { ...cell.attrs, colwidth: widths });
  }
  tr.setMeta('addToHistory', false);
  view.dispatch(tr);
  return true;
}

function tableAround(view: EditorView, cellPos: number): number | null {
  const resolved = view.state.doc.resolve(cellPos);
  for (let depth = resolved.depth; depth > 0; depth -= 1) {
    if (resolved.node(depth).type.name === 'table') return resolved.before(depth);
  }
  return null;
}

export const ColumnWidthFill = Extension.create({
  name: 'columnWidthFill',
  // Before the table's own resizing starts, so it reads the widths written here.
  priority: 1000,
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('columnWidthFill'),
        props: {
          handleDOMEvents: {
            // A press while the pointer is on a column border (the resizing's active handle) starts a resize.
            mousedown: (view, event) => {
              if (event.button !== 0 || !view.editable) return false;
              const resizing = columnResizingPluginKey.getState(view.state);
              if (resizing === undefined || resizing.activeHandle < 0 || resizing.dragging) return false;
              const tablePos = tableAround(view, resizing.activeHandle);
              if (tablePos !== null) fillColumnWidths(view, tablePos);
              return false;
            },
          },
        },
      }),
    ];
  },
});
