// The bar above-left of a table holding the selection: its actions in groups, cell backgrounds, fit to width.
import type { Editor } from '@tiptap/core';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { TrashIcon } from '../../ui';
import { fitTableToWidth, tableHasWidths } from './editor-actions';
import { selectedPicture } from './image-context-bar';
import { keepEditorFocus, MenuEntries, MenuPopover, Palette, ToolButton } from './menus';
import { CELL_BACKGROUNDS } from './palettes';
import {
  canRunTableAction,
  currentCellBackground,
  DELETE_TABLE,
  runTableAction,
  setCellBackground,
  TABLE_ACTION_GROUPS,
} from './table-actions';
import { useEditorRevision, useViewportChanges } from './use-editor-revision';

const GAP = 6;
const EDGE = 8;
const SCROLL_OFFSET = 44;

// Searched from the editing surface outwards: a table's own wrapper scrolls sideways only (a column handle poking
// out of it must not make it count, or the bar would jump onto the table's first row).
function scrollingContainer(surface: HTMLElement): HTMLElement | null {
  for (let node: HTMLElement | null = surface; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/** The table element holding the selection. */
function selectedTable(editor: Editor): HTMLElement | null {
  const { $from } = editor.state.selection;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    if ($from.node(depth).type.name !== 'table') continue;
    const dom = editor.view.nodeDOM($from.before(depth));
    if (!(dom instanceof HTMLElement)) return null;
    return dom.tagName === 'TABLE' ? dom : dom.querySelector('table');
  }
  return null;
}

/** Where the bar goes: its bottom-left corner sits above-left of the anchor point at the table's left edge. */
export function tableBarPlace(
  table: { left: number; top: number; bottom: number },
  containerTop: number | null,
  bar: { width: number; height: number },
  viewport: { width: number },
): { left: number; top: number } {
  const anchorY =
    containerTop === null ? table.top : Math.min(Math.max(containerTop + SCROLL_OFFSET, table.top), table.bottom);
  const left = Math.min(Math.max(table.left, EDGE), viewport.width - bar.width - EDGE);
  const top = Math.max(anchorY - bar.height - GAP, EDGE);
  return { left, top };
}

type TableMenu = 'rows' | 'columns' | 'cells' | 'fill';
const TABLE_MENUS: readonly TableMenu[] = ['rows', 'columns', 'cells', 'fill'];

export function TableContextBar({ editor }: { editor: Editor }) {
  const { t } = useTranslator();
  useEditorRevision(editor);
  const visible = editor.isEditable && editor.isActive('table') && selectedPicture(editor) === null;
  useViewportChanges(visible);
  const bar = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [openMenu, setOpenMenu] = useState<TableMenu | null>(null);
  const anchors = useRef<Partial<Record<TableMenu, HTMLButtonElement | null>>>({});

  useLayoutEffect(() => {
    if (!visible && openMenu !== null) setOpenMenu(null);
    const element = bar.current;
    const table = visible ? selectedTable(editor) : null;
    if (element === null || table === null) return;
    const container = scrollingContainer(editor.view.dom);
    const next = tableBarPlace(
      table.getBoundingClientRect(),
      container === null ? null : container.getBoundingClientRect().top,
      { width: element.offsetWidth, height: element.offsetHeight },
      { width: window.innerWidth },
    );
    if (place === null || place.left !== next.left || place.top !== next.top) setPlace(next);
  });

  if (!visible) return null;
  const toggle = (menu: TableMenu) => setOpenMenu((open) => (open === menu ? null : menu));
  const close = () => setOpenMenu(null);
  const buttonRef = (menu: TableMenu) => (element: HTMLButtonElement | null) => {
    anchors.current[menu] = element;
  };
  const openGroup = TABLE_ACTION_GROUPS.find((group) => group.label === `table.${openMenu}`);
  return (
    <div
      ref={bar}
      class="qm-floating-bar qm-table-bar"
      role="toolbar"
      aria-label={t('editor:toolbar.table')}
      style={
        place === null ? { left: '-10000px', top: '-10000px' } : { left: `${place.left}px`, top: `${place.top}px` }
      }
      onMouseDown={keepEditorFocus}
    >
      {TABLE_ACTION_GROUPS.map((group) => {
        const name = TABLE_MENUS.find((menu) => group.label === `table.${menu}`);
        if (name === undefined) return null;
        return (
          <ToolButton
            key={group.label}
            label={t(group.label)}
            className="qm-tool-text"
            menuOpen={openMenu === name}
            buttonRef={buttonRef(name)}
            onClick={() => toggle(name)}
          >
            <span>{t(group.label)}</span>
          </ToolButton>
        );
      })}
      <ToolButton
        label={t('editor:tableTools.fill')}
        className="qm-tool-text"
        menuOpen={openMenu === 'fill'}
        buttonRef={buttonRef('fill')}
        onClick={() => toggle('fill')}
      >
        <span>{t('editor:tableTools.fill')}</span>
      </ToolButton>
      <span class="qm-bar-separator" role="separator" />
      <ToolButton
        label={t('table.fitToWidth')}
        className="qm-tool-text"
        disabled={!tableHasWidths(editor)}
        onClick={() => {
          close();
          editor.commands.focus();
          fitTableToWidth(editor);
        }}
      >
        <span>{t('table.fitToWidth')}</span>
      </ToolButton>
      <ToolButton
        label={t(DELETE_TABLE.label)}
        className="is-destructive"
        onClick={() => {
          close();
          runTableAction(editor, DELETE_TABLE);
        }}
      >
        <TrashIcon />
      </ToolButton>

      {openGroup !== undefined ? (
        <MenuPopover
          anchor={openMenu === null ? null : (anchors.current[openMenu] ?? null)}
          label={t(openGroup.label)}
          onClose={close}
        >
          <MenuEntries
            entries={openGroup.actions.map((action) => ({
              label: t(action.label),
              destructive: action.destructive,
              disabled: !canRunTableAction(editor, action),
              onChoose: () => {
                close();
                runTableAction(editor, action);
              },
            }))}
          />
        </MenuPopover>
      ) : null}
      {openMenu === 'fill' ? (
        <MenuPopover
          anchor={anchors.current.fill ?? null}
          label={t('editor:tableTools.cellBackground')}
          onClose={close}
        >
          <Palette
            entries={CELL_BACKGROUNDS}
            current={currentCellBackground(editor)}
            swatch="fill"
            onChoose={(value) => {
              close();
              setCellBackground(editor, value);
            }}
          />
        </MenuPopover>
      ) : null}
    </div>
  );
}
