// The operations behind the node menus and dialogs: rename, delete, move to, sort and leaving a received share.
// Each changes the repository (or the service) first and the forest only after that succeeded; a rejection
// reaches the dialog that asked, which shows it and keeps what the user entered.

import type { Store } from '../state';
import { appendIndex, checkSharedMove } from './tree/drop';
import {
  applySiblingOrder,
  canEditItem,
  findTreeItem,
  moveTreeItem,
  removeSharedItems,
  removeTreeItem,
  renameTreeItem,
  treeContains,
} from './tree/tree';
import { planSort, type SortOptions, sortEntriesOf } from './sort/plan-sort';
import { forestOf, type NodeDialog, type WorkspaceEvent, type WorkspaceState } from './workspace-state';
import { messageOf } from '../ui';

export interface NodeRunsRepository {
  update(nodeId: string, patch: { readonly label: string }): Promise<unknown>;
  delete(nodeId: string): Promise<void>;
  move(nodeId: string, newParentId: string | null, position: number): Promise<void>;
  reorderSiblings(parentId: string | null, orderedIds: readonly string[]): Promise<void>;
  /** Brings the service's changes into the vault; after leaving a share, the removal of its nodes. */
  syncInBackground?(): Promise<unknown>;
}

export interface NodeRunsPorts {
  readonly store: Store<WorkspaceState, WorkspaceEvent>;
  readonly repository: NodeRunsRepository;
  readonly translate: (key: string, values?: Record<string, unknown>) => string;
  readonly locale: () => string;
  readonly leaveShare: (shareId: string) => Promise<void>;
  /** After a share was left: the pending-shares count is read again. */
  readonly afterLeave?: () => void;
}

export interface NodeRuns {
  rename(id: string, name: string): Promise<void>;
  remove(id: string): Promise<void>;
  moveTo(id: string, destinationId: string | null): Promise<void>;
  sort(folderId: string | null, options: SortOptions): Promise<void>;
  leave(shareId: string): Promise<void>;
}

function isRecord(dialog: NodeDialog | null, kind: NodeDialog['kind'], id: string): boolean {
  return dialog !== null && dialog.kind === kind && 'id' in dialog && dialog.id === id;
}

export function createNodeRuns(ports: NodeRunsPorts): NodeRuns {
  const { store, repository, translate: t } = ports;
  const state = () => store.getSnapshot();
  const apply = (event: WorkspaceEvent) => store.apply(event);
  const closeIf = (kind: NodeDialog['kind'], id: string) => {
    if (isRecord(state().dialog, kind, id)) apply({ type: 'dialog', dialog: null });
  };

  return {
    async rename(id, name) {
      if (!isRecord(state().dialog, 'rename', id)) return;
      await repository.update(id, { label: name });
      apply({ type: 'forest', forest: renameTreeItem(forestOf(state()), id, name) });
      closeIf('rename', id);
    },

    async remove(id) {
      if (!isRecord(state().dialog, 'delete', id)) return;
      await repository.delete(id);
      const before = forestOf(state());
      const item = findTreeItem(before, id);
      const open = state().openItem;
      const closesOpen = open !== null && item !== null && treeContains(item, open.id);
      apply({ type: 'forest', forest: removeTreeItem(before, id) });
      if (closesOpen) apply({ type: 'open', item: null });
      closeIf('delete', id);
    },

    async moveTo(id, destinationId) {
      if (!isRecord(state().dialog, 'move', id)) return;
      const forest = forestOf(state());
      const verdict = checkSharedMove(forest, id, destinationId, destinationId === null ? 'after' : 'inside');
      if (verdict !== null) {
        closeIf('move', id);
        apply({
          type: 'error-line',
          message: t(
            verdict === 'shared-root-reorder' ? 'workspace.errors.sharedRootReorder' : 'workspace.errors.sharedMoveOut',
          ),
        });
        return;
      }
      const children = destinationId === null ? forest : (findTreeItem(forest, destinationId)?.children ?? []);
      const { serverIndex, visualIndex } = appendIndex(children, id, destinationId === null);
      await repository.move(id, destinationId, serverIndex);
      apply({ type: 'forest', forest: moveTreeItem(forestOf(state()), id, destinationId, visualIndex) });
      if (destinationId !== null) apply({ type: 'expand', ids: [destinationId] });
      closeIf('move', id);
    },

    async sort(folderId, options) {
      const s = state();
      if (s.tree.phase !== 'ready') return;
      const forest = forestOf(s);
      const folder = folderId === null ? null : findTreeItem(forest, folderId);
      if (folderId !== null && (folder === null || !canEditItem(folder))) return;
      const entries = sortEntriesOf(folder === null ? forest : folder.children, folder === null);
      if (entries.filter((entry) => !entry.foreign).length < 2) return;
      const plan = planSort(entries, ports.locale(), options);
      if (plan.alreadySorted) {
        apply({ type: 'notice-line', message: t('workspace.notices.alreadySorted') });
        apply({ type: 'error-line', message: null });
        return;
      }
      try {
        await repository.reorderSiblings(folderId, plan.orderedIds);
      } catch (error) {
        apply({ type: 'error-line', message: messageOf(error) ?? t('workspace.errors.sortFailed') });
        throw error;
      }
      apply({ type: 'forest', forest: applySiblingOrder(forestOf(state()), folderId, plan.orderedIds) });
      const shared = folder?.sharedFromOthers === true;
      apply({
        type: 'notice-line',
        message: t(shared ? 'workspace.notices.sortedShared' : 'workspace.notices.sorted'),
      });
      apply({ type: 'error-line', message: null });
    },

    async leave(shareId) {
      await ports.leaveShare(shareId);
      const before = forestOf(state());
      const open = state().openItem;
      const openInShare = open !== null && findTreeItem(before, open.id)?.shareId === shareId;
      apply({ type: 'forest', forest: removeSharedItems(before, shareId) });
      if (openInShare) apply({ type: 'open', item: null });
      apply({ type: 'dialog', dialog: null });
      // The vault still holds the share's nodes until a sync hears the service drop them; without one, the next
      // reload from the vault or a restart would show them again.
      repository.syncInBackground?.().catch(() => undefined);
      ports.afterLeave?.();
    },
  };
}
