// The table actions of the toolbar's table menu and of the table bar, in their groups.
import type { Editor } from '@tiptap/core';

type TableCommand =
  | 'addRowBefore'
  | 'addRowAfter'
  | 'toggleHeaderRow'
  | 'deleteRow'
  | 'addColumnBefore'
  | 'addColumnAfter'
  | 'toggleHeaderColumn'
  | 'deleteColumn'
  | 'mergeCells'
  | 'splitCell'
  | 'toggleHeaderCell'
  | 'deleteTable';

export interface TableAction {
  /** Text key of its label. */
  readonly label: string;
  readonly command: TableCommand;
  readonly destructive?: boolean;
}

export interface TableActionGroup {
  readonly label: string;
  readonly actions: readonly TableAction[];
}

export const TABLE_ACTION_GROUPS: readonly TableActionGroup[] = [
  {
    label: 'table.rows',
    actions: [
      { label: 'editor:tableTools.addRowAbove', command: 'addRowBefore' },
      { label: 'editor:tableTools.addRowBelow', command: 'addRowAfter' },
      { label: 'table.headerRow', command: 'toggleHeaderRow' },
      { label: 'editor:tableTools.deleteRow', command: 'deleteRow', destructive: true },
    ],
  },
  {
    label: 'table.columns',
    actions: [
      { label: 'editor:tableTools.addColumnLeft', command: 'addColumnBefore' },
      { label: 'editor:tableTools.addColumnRight', command: 'addColumnAfter' },
      { label: 'table.headerColumn', command: 'toggleHeaderColumn' },
      { label: 'editor:tableTools.deleteColumn', command: 'deleteColumn', destructive: true },
    ],
  },
  {
    label: 'table.cells',
    actions: [
      { label: 'editor:tableTools.mergeCells', command: 'mergeCells' },
      { label: 'editor:tableTools.splitCell', command: 'splitCell' },
      { label: 'table.headerCell', command: 'toggleHeaderCell' },
    ],
  },
];

export const DELETE_TABLE: TableAction = {
  label: 'editor:tableTools.deleteTable',
  command: 'deleteTable',
  destructive: true,
};

export function canRunTableAction(editor: Editor, action: TableAction): boolean {
  return editor.can()[action.command]();
}

export function runTableAction(editor: Editor, action: TableAction): boolean {
  return editor.chain().focus()[action.command]().run();
}

export function setCellBackground(editor: Editor, color: string | null): boolean {
  return editor.chain().focus().setCellAttribute('backgroundColor', color).run();
}

/** The background of the cell holding the selection. */
export function currentCellBackground(editor: Editor): string | null {
  const attributes = editor.isActive('tableHeader')
    ? editor.getAttributes('tableHeader')
    : editor.getAttributes('tableCell');
  const value: unknown = attributes['backgroundColor'];
  return typeof value === 'string' ? value : null;
}
