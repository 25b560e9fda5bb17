import type { DropTarget } from './drop';
import type { ShownRow } from './tree';
import { type RowMode, TreeRow, type TreeRowCallbacks } from './TreeRow';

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
}

/**
 * The rows of the tree list, one memoised row each. The list's state is turned into each row's own state here,
 * so selecting a note redraws the two rows whose selection changed and opening a folder redraws that folder's row
 * and the rows it adds.
 */
export function TreeRows(props: TreeRowsProps) {
  const { mode, dropTarget, callbacks } = props;
  return (
    <>
      {props.rows.map(({ item, depth, index, subtitle }) => (
        <TreeRow
          key={item.id}
          mode={mode}
          subtitle={subtitle}
          highlight={props.highlight}
          node={item}
          depth={depth}
          index={index}
          animate={props.animate}
          selected={item.id === props.selectedId}
          expanded={props.expandedIds.has(item.id)}
          dragging={item.id === props.draggingId}
          dropZone={dropTarget !== null && dropTarget.id === item.id ? dropTarget.position : null}
          inConflict={props.conflictIds.has(item.id)}
          containsConflict={props.containsConflictIds.has(item.id)}
          {...callbacks}
        />
      ))}
    </>
  );
}
