import type { TargetedDragEvent } from 'preact';
import { memo } from 'preact/compat';
import { useRef } from 'preact/hooks';

import { shortcutLabel, type Translate, useTranslator } from '../../i18n';
import { ChevronIcon, FolderIcon, LockIcon, nodeTypeIcon, WarningIcon } from '../../ui';
import { dropZone, type DropPosition } from './drop';
import { splitMatch, type TreeItem } from './tree';

export type RowMode = 'outline' | 'browse' | 'search';

/** What a row tells the list; the list passes the same functions for its whole life. */
export interface TreeRowCallbacks {
  readonly onToggle: (id: string, altKey: boolean) => void;
  readonly onSelect: (item: TreeItem) => void;
  readonly onContextMenu: (item: TreeItem, x: number, y: number) => void;
  readonly onDragStart: (id: string) => void;
  readonly onDragEnd: () => void;
  readonly onDragOver: (id: string, position: DropPosition) => void;
  readonly onDrop: () => void;
  /** Whether the row may take the drag passing over it now (false when nothing is dragged). */
  readonly acceptsDrop: (id: string) => boolean;
}

/**
 * The words a row may show, made once per language by the list: each row of a long list would otherwise hold a
 * translator hook of its own, subscribed to the language, which made a large part of drawing the rows.
 */
export interface RowText {
  readonly untitled: string;
  readonly sharedWithYou: string;
  readonly sharedBy: (name: string) => string;
  readonly shareCount: (count: number) => string;
  readonly conflict: string;
  readonly conflictTitle: string;
  readonly containsConflict: string;
  readonly extraProtected: string;
}

export function rowTextOf(t: Translate): RowText {
  return {
    untitled: t('tree.untitled'),
    sharedWithYou: t('tree.row.sharedWithYou'),
    sharedBy: (name) => t('tree.row.sharedBy', { name }),
    shareCount: (count) => t('tree.row.shareCount', { count }),
    conflict: t('tree.row.conflict'),
    conflictTitle: t('tree.row.conflictTitle'),
    containsConflict: t('tree.row.containsConflict'),
    extraProtected: t('tree.row.extraProtected'),
  };
}

/** A row's own state only: a change elsewhere in the list leaves its props as they were, so it is not redrawn. */
export interface TreeRowProps extends TreeRowCallbacks {
  /** The same record for every row while the language stays. */
  readonly text: RowText;
  readonly mode?: RowMode;
  readonly subtitle?: string;
  readonly highlight?: string;
  readonly node: TreeItem;
  readonly depth: number;
  /** The row's place among its siblings, from 0. */
  readonly index: number;
  /** How many siblings the row has, itself included: a screen reader tells the place among them. */
  readonly siblings?: number;
  readonly animate?: boolean;
  readonly selected: boolean;
  readonly expanded: boolean;
  readonly dragging: boolean;
  readonly dropZone: DropPosition | null;
  readonly inConflict: boolean;
  /** Something below the row is in conflict. */
  readonly containsConflict: boolean;
}

function Label({ name, highlight, untitled }: { name: string; highlight?: string; untitled: string }) {
  if (name === '') return <span class="tree-row-name is-untitled">{untitled}</span>;
  const parts = highlight === undefined ? null : splitMatch(name, highlight);
  if (parts === null) return <span class="tree-row-name">{name}</span>;
  return (
    <span class="tree-row-name">
      {parts.before}
      <strong>{parts.match}</strong>
      {parts.after}
    </span>
  );
}

/** One row is one button, so Return and Space activate it like a click. Names are drawn as text. */
function TreeRowView(props: TreeRowProps) {
  // Set by a press that opened the row's menu, until that press's click.
  const menuPress = useRef(false);
  const { node, mode = 'outline', depth, text } = props;
  const isFolder = node.kind === 'folder';
  const { expanded, inConflict } = props;
  const untitled = text.untitled;
  const displayName = node.name === '' ? untitled : node.name;
  const zone = props.dropZone;
  const containsConflict = !inConflict && props.containsConflict && !(mode === 'outline' && expanded);
  const classes = ['tree-row'];
  if (props.selected) classes.push('is-selected');
  if (props.dragging) classes.push('is-dragging');
  if (mode === 'search') classes.push('is-search-result');
  if (zone !== null) classes.push(`drop-${zone}`);
  if (props.animate !== false) classes.push('is-entering');
  const shareText = node.sharedFromOthers
    ? node.sharedByUser !== undefined
      ? text.sharedBy(node.sharedByUser)
      : text.sharedWithYou
    : node.shareCount !== undefined
      ? text.shareCount(node.shareCount)
      : null;

  // WebKit sends only a drag-enter, no drag-over, when the pointer comes onto another element (the row, its icon, its
  // name): both take the drop, or a drop right after such a move finds it refused and the toolkit cancels the drag.
  const onDragOver = (event: TargetedDragEvent<HTMLElement>) => {
    if (!props.acceptsDrop(node.id)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    const rect = event.currentTarget.getBoundingClientRect();
    const fraction = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0;
    props.onDragOver(node.id, dropZone(isFolder, fraction));
  };

  return (
    <button
      type="button"
      class={classes.join(' ')}
      data-node-id={node.id}
      aria-current={props.selected ? 'true' : undefined}
      aria-expanded={mode === 'outline' && isFolder ? expanded : undefined}
      // In the outline a long list draws only some rows: each says its level and place, as the tree's items.
      role={mode === 'outline' ? 'treeitem' : undefined}
      aria-level={mode === 'outline' ? depth + 1 : undefined}
      aria-setsize={mode === 'outline' ? props.siblings : undefined}
      aria-posinset={mode === 'outline' && props.siblings !== undefined ? props.index + 1 : undefined}
      title={mode === 'search' && props.subtitle !== undefined ? `${displayName} — ${props.subtitle}` : displayName}
      style={{ animationDelay: `${Math.min(props.index, 18) * 22}ms` }}
      draggable
      onMouseDown={() => (menuPress.current = false)}
      onKeyDown={() => (menuPress.current = false)}
      onClick={(event) => {
        // Only the primary button opens. A press that opened the row's menu belongs to the menu: WebKitGTK follows
        // a secondary press with a click on the row.
        const forMenu = menuPress.current;
        menuPress.current = false;
        if (event.button !== 0 || forMenu) return;
        if (isFolder) props.onToggle(node.id, event.altKey);
        else props.onSelect(node);
      }}
      onContextMenu={(event) => {
        menuPress.current = true;
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(node, event.clientX, event.clientY);
      }}
      onDragStart={(event) => {
        if (event.dataTransfer) {
          event.dataTransfer.effectAllowed = 'move';
          event.dataTransfer.setData('text/plain', node.id);
        }
        props.onDragStart(node.id);
      }}
      onDragEnd={() => props.onDragEnd()}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDrop={(event) => {
        event.preventDefault();
        props.onDrop();
      }}
    >
      {Array.from({ length: depth }, (_, i) => (
        <span key={i} class="tree-row-rail" aria-hidden="true" />
      ))}
      {mode === 'outline' &&
        (isFolder && node.children.length > 0 ? (
          <ChevronIcon size={12} class={`tree-row-disclosure${expanded ? ' is-open' : ''}`} aria-hidden="true" />
        ) : (
          <span class="tree-row-disclosure" aria-hidden="true" />
        ))}
      <span class="tree-row-glyph" aria-hidden="true">
        {isFolder ? <FolderIcon size={16} /> : nodeTypeIcon(node.contentType, 16)}
      </span>
      <span class="tree-row-text">
        <Label name={node.name} highlight={props.highlight} untitled={untitled} />
        {mode === 'search' && props.subtitle !== undefined && <span class="tree-row-path">{props.subtitle}</span>}
      </span>
      {(inConflict || containsConflict) && (
        <span
          class={`tree-row-conflict${containsConflict ? ' is-inside' : ''}`}
          title={inConflict ? text.conflictTitle : text.containsConflict}
          aria-label={inConflict ? text.conflict : text.containsConflict}
        >
          <WarningIcon size={13} aria-hidden="true" />
        </span>
      )}
      {node.extraProtected && (
        <span class="tree-row-lock" title={text.extraProtected} aria-label={text.extraProtected}>
          <LockIcon size={12} aria-hidden="true" />
        </span>
      )}
      {shareText !== null && (
        <span class="tree-row-share" title={shareText}>
          {shareText}
        </span>
      )}
      {isFolder && node.children.length > 0 && <span class="tree-row-count">{node.children.length}</span>}
      {mode === 'browse' && isFolder && <ChevronIcon size={12} class="tree-row-enter" aria-hidden="true" />}
    </button>
  );
}

// Every prop is the row's own state or a function that lives as long as the list, so comparing props one by one
// tells whether this row changed.
export const TreeRow = memo(TreeRowView);

export interface BrowseHeaderProps {
  readonly folders: readonly TreeItem[];
  readonly onNavigate: (folderId: string | null) => void;
  readonly onOpenPathMenu: (x: number, y: number) => void;
  readonly canDrop: (folderId: string | null) => boolean;
  readonly onDrop: (folderId: string | null) => void;
}

// The element under a point of the page (WebKit names no related target on a drag-leave).
const pointAt = (x: number, y: number): Element | null => document.elementFromPoint?.(x, y) ?? null;

export function BrowseHeader({ folders, onNavigate, onOpenPathMenu, canDrop, onDrop }: BrowseHeaderProps) {
  const { t } = useTranslator();
  const current = folders[folders.length - 1];
  if (current === undefined)
    return (
      <nav class="browse-header" aria-label={t('browse.aria')}>
        <h2 class="browse-title">{t('tree.allNotes')}</h2>
      </nav>
    );
  const parent = folders.length >= 2 ? folders[folders.length - 2]! : null;
  const parentId = parent === null ? null : parent.id;
  const parentName = parent === null ? t('tree.allNotes') : parent.name === '' ? t('tree.untitled') : parent.name;
  // As on a row, a drag-enter takes the drop as a drag-over does.
  const acceptDrag = (event: TargetedDragEvent<HTMLButtonElement>) => {
    if (!canDrop(parentId)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    event.currentTarget.classList.add('is-drop-target');
  };
  return (
    <nav class="browse-header" aria-label={t('browse.aria')}>
      <button
        type="button"
        class="browse-back"
        title={t('browse.backTitle', { name: parentName, shortcut: shortcutLabel('Ctrl+Up', t) })}
        aria-label={t('browse.backAria', { name: parentName })}
        onClick={() => onNavigate(parentId)}
        onDragEnter={acceptDrag}
        onDragOver={acceptDrag}
        onDragLeave={(event) => {
          // Coming onto the button's own icon leaves the button too; the mark stays while the pointer is on either.
          const to = event.relatedTarget instanceof Node ? event.relatedTarget : pointAt(event.clientX, event.clientY);
          if (to === null || !event.currentTarget.contains(to)) event.currentTarget.classList.remove('is-drop-target');
        }}
        onDrop={(event) => {
          event.preventDefault();
          event.currentTarget.classList.remove('is-drop-target');
          onDrop(parentId);
        }}
      >
        <ChevronIcon size={14} class="browse-back-icon" aria-hidden="true" />
      </button>
      <button
        type="button"
        class="browse-title-button"
        title={t('browse.showEnclosing')}
        aria-haspopup="menu"
        onClick={(event) => {
          const rect = event.currentTarget.getBoundingClientRect();
          onOpenPathMenu(rect.left, rect.bottom + 4);
        }}
      >
        <span class="browse-title">{current.name === '' ? t('tree.untitled') : current.name}</span>
        <ChevronIcon size={10} class="browse-title-chevron" aria-hidden="true" />
      </button>
    </nav>
  );
}
