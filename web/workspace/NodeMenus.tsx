import { useTranslator } from '../i18n';
import { noteLinkUrl } from '../shell';
import { MoveToDialog } from './dialogs/move-to-dialog';
import { ContextMenu, DeleteDialog, type MenuEntry, RenameDialog } from '../ui';
import { type NodeMenuActions, nodeMenuEntries, pathMenuEntries, rootMenuEntries } from './menu/node-menus';
import type { NodeRuns } from './node-runs';
import { ShareDialog } from './sharing/ShareDialog';
import { ShareInfoDialog } from './sharing/ShareInfoDialog';
import type { LinkServices, SharingClient } from './sharing/sharing-client';
import { SortContentsDialog } from './sort/SortContentsDialog';
import { findTreeItem, type TreeItem, treePath } from './tree/tree';
import type { WorkspaceController } from './workspace-controller';
import { currentBrowseFolder, forestOf, type WorkspaceState } from './workspace-state';

/** The workspace intents the menus and their dialogs send. */
export type NodeMenusIntents = Pick<
  WorkspaceController,
  'openDialog' | 'closeDialog' | 'closeMenu' | 'collapseAll' | 'favoriteToggleFailed'
>;

export interface NodeMenusProps {
  readonly state: WorkspaceState;
  readonly controller: NodeMenusIntents;
  readonly runs: NodeRuns;
  readonly client: SharingClient | null;
  readonly links: LinkServices;
  readonly isFavorite: (id: string) => boolean;
  readonly toggleFavorite: (id: string) => Promise<void>;
  readonly navigate: (folderId: string | null) => void;
  /** The share counts and the pending-shares count are read again. */
  readonly onSharesChanged: () => void;
  /** The workspace shows the extra-protection dialog for the "extra-protect" dialog record. */
  readonly extraProtection?: boolean;
}

/** The workspace's context menus and the node, sharing and sorting dialogs they open. */
export function NodeMenus(props: NodeMenusProps) {
  const { t } = useTranslator();
  const { state, controller, runs } = props;
  const forest = forestOf(state);
  const dialog = state.dialog;
  const closeDialog = () => controller.closeDialog();
  const closeMenu = () => controller.closeMenu();
  const dialogItem = dialog !== null && 'id' in dialog ? findTreeItem(forest, dialog.id) : null;
  const itemOf = (kind: string) => (dialog?.kind === kind ? dialogItem : null);

  const actions: NodeMenuActions = {
    newNote: (parentId) => controller.openDialog({ kind: 'new-note', parentId }),
    newFolder: (parentId) => controller.openDialog({ kind: 'new-folder', parentId }),
    sort: (folderId) => controller.openDialog({ kind: 'sort', folderId }),
    shareInfo: (item) => controller.openDialog({ kind: 'share-info', id: item.id }),
    share: (item) => controller.openDialog({ kind: 'share', id: item.id }),
    toggleFavorite: (item) => {
      const adding = !props.isFavorite(item.id);
      props.toggleFavorite(item.id).catch(() => controller.favoriteToggleFailed(adding));
    },
    rename: (item) => controller.openDialog({ kind: 'rename', id: item.id }),
    ...(props.extraProtection === true
      ? { extraProtect: (item: TreeItem) => controller.openDialog({ kind: 'extra-protect', id: item.id }) }
      : {}),
    moveTo: (item) => controller.openDialog({ kind: 'move', id: item.id }),
    // Runs inside the menu's click: the view lets the page copy only during a user gesture.
    copyLink: (item) => void props.links.copyToClipboard(noteLinkUrl(item.id)),
    delete: (item) => controller.openDialog({ kind: 'delete', id: item.id }),
  };

  let entries: MenuEntry[] = [];
  const menu = state.menu;
  if (menu?.kind === 'node') {
    const item = findTreeItem(forest, menu.id);
    if (item !== null)
      entries = nodeMenuEntries(item, { forest, signedIn: state.signedIn, isFavorite: props.isFavorite, t, actions });
  } else if (menu?.kind === 'root') {
    entries = rootMenuEntries({
      forest,
      folder: state.view === 'browse' ? currentBrowseFolder(state) : null,
      outline: state.view === 'outline',
      anyExpanded: state.expandedIds.size > 0,
      t,
      actions,
      collapseAll: () => controller.collapseAll(),
    });
  } else if (menu?.kind === 'path') {
    const folder = currentBrowseFolder(state);
    entries = pathMenuEntries(folder === null ? [] : treePath(forest, folder.id), t, props.navigate);
  }

  const sortFolderId = dialog?.kind === 'sort' ? dialog.folderId : null;
  const sortFolder = sortFolderId === null ? null : findTreeItem(forest, sortFolderId);
  const shareItem: TreeItem | null = itemOf('share');
  const displayName = (item: TreeItem | null) => (item === null || item.name === '' ? t('tree.untitled') : item.name);

  return (
    <>
      {menu !== null && entries.length > 0 && (
        <ContextMenu x={menu.x} y={menu.y} entries={entries} onClose={closeMenu} />
      )}
      <RenameDialog
        open={dialog?.kind === 'rename' && dialogItem !== null}
        initialName={itemOf('rename')?.name ?? ''}
        onCancel={closeDialog}
        onRename={(name) => (dialog !== null && 'id' in dialog ? runs.rename(dialog.id, name) : Promise.resolve())}
      />
      <DeleteDialog
        open={dialog?.kind === 'delete' && dialogItem !== null}
        targetName={displayName(itemOf('delete'))}
        hasChildren={(itemOf('delete')?.children.length ?? 0) > 0}
        onCancel={closeDialog}
        onConfirm={() => (dialog !== null && 'id' in dialog ? runs.remove(dialog.id) : Promise.resolve())}
      />
      <MoveToDialog
        open={dialog?.kind === 'move' && dialogItem !== null}
        forest={forest}
        node={itemOf('move')}
        onCancel={closeDialog}
        onMove={(destination) =>
          dialog !== null && 'id' in dialog ? runs.moveTo(dialog.id, destination) : Promise.resolve()
        }
      />
      <SortContentsDialog
        open={dialog?.kind === 'sort'}
        folderName={sortFolder === null ? '' : displayName(sortFolder)}
        shared={sortFolder?.sharedFromOthers === true}
        onCancel={closeDialog}
        onSort={(options) => runs.sort(sortFolderId, options)}
      />
      {props.client !== null && shareItem !== null && (
        <ShareDialog
          open
          onClose={closeDialog}
          client={props.client}
          links={props.links}
          nodeId={shareItem.id}
          nodeName={shareItem.name}
          nodeKind={shareItem.kind}
          contentType={shareItem.contentType}
          onSharesChanged={props.onSharesChanged}
        />
      )}
      <ShareInfoDialog
        open={dialog?.kind === 'share-info' && dialogItem !== null}
        onClose={closeDialog}
        node={itemOf('share-info')}
        onLeaveShare={(shareId) => runs.leave(shareId)}
      />
    </>
  );
}
