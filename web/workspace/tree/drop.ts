// Where a dragged row lands, which moves are refused, and the index the service is sent. The service counts
// top-level siblings without the roots other users shared with us; the visible list counts every row.

import { findTreeItem, type Forest, type TreeItem } from './tree';

export type DropPosition = 'before' | 'inside' | 'after';

export interface DropTarget {
  readonly id: string;
  readonly position: DropPosition;
}

export interface DropPlan {
  readonly parentId: string | null;
  readonly serverIndex: number;
  readonly visualIndex: number;
}

export type SharedMoveVerdict = 'shared-root-reorder' | 'shared-folder-escape' | null;

/** `fraction` is (pointer y − row top) ÷ row height. A note is never a target "inside". */
export function dropZone(isFolder: boolean, fraction: number): DropPosition {
  if (isFolder) {
    if (fraction < 0.25) return 'before';
    if (fraction > 0.75) return 'after';
    return 'inside';
  }
  return fraction < 0.5 ? 'before' : 'after';
}

function siblingIndex(
  siblings: readonly TreeItem[],
  movedId: string,
  target: DropTarget | null,
  counts: (item: TreeItem) => boolean,
): number {
  const others = siblings.filter((item) => item.id !== movedId);
  let insertion = others.length;
  if (target !== null && target.position !== 'inside') {
    const at = others.findIndex((item) => item.id === target.id);
    if (at >= 0) insertion = target.position === 'before' ? at : at + 1;
  }
  return others.slice(0, insertion).filter(counts).length;
}

const countsAtTopLevel = (item: TreeItem) => item.sharedFromOthers !== true;
const countsAll = () => true;

export function planDrop(forest: Forest, movedId: string, target: DropTarget): DropPlan | null {
  const item = findTreeItem(forest, target.id);
  if (item === null) return null;
  if (target.position === 'inside' && item.kind === 'folder') {
    const count = item.children.filter((child) => child.id !== movedId).length;
    return { parentId: item.id, serverIndex: count, visualIndex: count };
  }
  // "inside" on a note counts as "after" it.
  const zone: DropTarget = target.position === 'inside' ? { id: target.id, position: 'after' } : target;
  const parentId = item.parentId;
  const parent = parentId === null ? null : findTreeItem(forest, parentId);
  const siblings = parent === null ? forest : parent.children;
  const serverCounts = parent === null ? countsAtTopLevel : countsAll;
  return {
    parentId: parent === null ? null : parent.id,
    serverIndex: siblingIndex(siblings, movedId, zone, serverCounts),
    visualIndex: siblingIndex(siblings, movedId, zone, countsAll),
  };
}

export function appendIndex(
  children: readonly TreeItem[],
  movedId: string,
  atTopLevel: boolean,
): { serverIndex: number; visualIndex: number } {
  const others = children.filter((item) => item.id !== movedId);
  return {
    serverIndex: atTopLevel ? others.filter(countsAtTopLevel).length : others.length,
    visualIndex: others.length,
  };
}

export function checkSharedMove(
  forest: Forest,
  movedId: string,
  targetId: string | null,
  position: DropPosition,
): SharedMoveVerdict {
  const target = targetId === null ? null : findTreeItem(forest, targetId);
  let newParent: TreeItem | null = null;
  if (target !== null) {
    if (position === 'inside' && target.kind === 'folder') newParent = target;
    else newParent = target.parentId === null ? null : findTreeItem(forest, target.parentId);
  }
  const moved = findTreeItem(forest, movedId);
  if (moved === null || moved.sharedFromOthers !== true) return null;
  let root = moved;
  for (;;) {
    const parent = root.parentId === null ? null : findTreeItem(forest, root.parentId);
    if (parent === null || parent.sharedFromOthers !== true) break;
    root = parent;
  }
  if (root === moved) {
    if (newParent === null) return 'shared-root-reorder';
    return newParent.sharedFromOthers === true ? 'shared-folder-escape' : null;
  }
  if (newParent === null) return 'shared-folder-escape';
  const insideShare = newParent.id === root.id || findTreeItem(root.children, newParent.id) !== null;
  return insideShare ? null : 'shared-folder-escape';
}

const NOTHING_BLOCKED: ReadonlySet<string> = new Set();

/**
 * While a drag is under way, the dragged item and everything below it refuse drops. Without a drag every call gives
 * the same empty set, so memoised rows see an unchanged prop after the tree changes.
 */
export function blockedIds(forest: Forest, draggingId: string | null): ReadonlySet<string> {
  if (draggingId === null) return NOTHING_BLOCKED;
  const item = findTreeItem(forest, draggingId);
  if (item === null) return NOTHING_BLOCKED;
  const blocked = new Set<string>();
  const add = (node: TreeItem) => {
    blocked.add(node.id);
    node.children.forEach(add);
  };
  add(item);
  return blocked;
}
