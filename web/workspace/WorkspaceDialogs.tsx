import type { QuillmarkClient } from '../client';
import { ExtraProtectionDialog, type ProtectionRepository, UnlockNodeDialog } from '../content';
import { ModalDialog, NewFolderDialog, NewNoteDialog } from '../ui';
import { useTranslator } from '../i18n';
import { findTreeItem } from './tree/tree';
import type { WorkspaceController } from './workspace-controller';
import { forestOf, type WorkspaceState } from './workspace-state';

export interface ItemDialogsProps {
  readonly state: WorkspaceState;
  readonly controller: WorkspaceController;
  readonly client: QuillmarkClient | null;
  readonly repository: ProtectionRepository;
}

function parentOfDialog(dialog: WorkspaceState['dialog']): string | null {
  return dialog !== null && 'parentId' in dialog ? dialog.parentId : null;
}

/** The workspace's own dialogs on items: unlocking and protecting one, and a new note or folder. */
export function ItemDialogs(props: ItemDialogsProps) {
  const { state, controller, client, repository } = props;
  const protectItem = state.dialog?.kind === 'extra-protect' ? findTreeItem(forestOf(state), state.dialog.id) : null;
  return (
    <>
      <UnlockNodeDialog
        open={state.unlockTarget !== null}
        node={state.unlockTarget}
        client={client}
        repository={repository}
        onCancel={controller.cancelUnlock}
        onUnlock={(node, remember, password) => controller.unlocked(node.id, remember, password)}
      />
      <ExtraProtectionDialog
        open={state.dialog?.kind === 'extra-protect' && protectItem !== null}
        node={protectItem}
        client={client}
        repository={repository}
        onCancel={controller.closeDialog}
        onSuccess={controller.protectionChanged}
      />
      <NewNoteDialog
        open={state.dialog?.kind === 'new-note'}
        onCancel={controller.closeDialog}
        onCreate={(name, type) => controller.createNote(parentOfDialog(state.dialog), name, type)}
      />
      <NewFolderDialog
        open={state.dialog?.kind === 'new-folder'}
        onCancel={controller.closeDialog}
        onCreate={(name) => controller.createFolder(parentOfDialog(state.dialog), name)}
      />
    </>
  );
}

/** Asks before signing out; with changes not yet sent, says how many are lost. */
export function SignOutDialog(props: { readonly state: WorkspaceState; readonly controller: WorkspaceController }) {
  const { t } = useTranslator();
  const { state, controller } = props;
  const pending = state.signOut === 'pending';
  return (
    <ModalDialog
      open={state.signOut !== null}
      onClose={controller.closeSignOutDialog}
      labelledBy="sign-out-title"
      containFocus
    >
      <h2 id="sign-out-title">
        {t(pending ? 'workspace.signOutDialog.pendingTitle' : 'workspace.signOutDialog.confirmTitle')}
      </h2>
      <p>
        {pending
          ? t('workspace.signOutDialog.pendingBody', { count: state.outbox.length })
          : t('workspace.signOutDialog.confirmBody')}
      </p>
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" onClick={controller.closeSignOutDialog}>
          {t('workspace.signOutDialog.cancel')}
        </button>
        <button type="button" class="btn-danger" onClick={() => void controller.confirmSignOut()}>
          {t(pending ? 'workspace.signOutDialog.discardAndSignOut' : 'workspace.signOutDialog.signOut')}
        </button>
      </div>
    </ModalDialog>
  );
}
