import { useEffect, useState } from 'preact/hooks';

import { ModalDialog } from '../modal-dialog';
import { useTranslator } from '../../i18n';
import { NameDialog } from './NameDialog';
import { FormError, messageOf } from './form-error';

export interface RenameDialogProps {
  readonly open: boolean;
  readonly initialName: string;
  readonly onCancel: () => void;
  readonly onRename: (name: string) => Promise<void>;
}

export function RenameDialog({ open, initialName, onCancel, onRename }: RenameDialogProps) {
  const { t } = useTranslator();
  return (
    <NameDialog
      open={open}
      headingId="rename-title"
      heading={t('dialogs.rename.title')}
      initialName={initialName}
      nameLabel={t('dialogs.rename.newNameAria')}
      submitLabel={t('dialogs.rename.title')}
      busyLabel={t('dialogs.rename.renaming')}
      failedText={t('dialogs.rename.failed')}
      onCancel={onCancel}
      onSubmit={onRename}
    />
  );
}

export interface DeleteDialogProps {
  readonly open: boolean;
  readonly targetName: string;
  readonly hasChildren: boolean;
  readonly onCancel: () => void;
  readonly onConfirm: () => Promise<void>;
}

export function DeleteDialog({ open, targetName, hasChildren, onCancel, onConfirm }: DeleteDialogProps) {
  const { t } = useTranslator();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    setBusy(false);
    setError(null);
  }, [open]);

  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
    } catch (failure) {
      setError(messageOf(failure) ?? t('dialogs.delete.failed'));
    }
    setBusy(false);
  };

  return (
    <ModalDialog open={open} onClose={onCancel} labelledBy="delete-title" containFocus>
      <h2 id="delete-title">{t('dialogs.delete.title', { name: targetName })}</h2>
      <p>{t(hasChildren ? 'dialogs.delete.descriptionFolder' : 'dialogs.delete.description')}</p>
      <FormError message={error} />
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" disabled={busy} onClick={onCancel}>
          {t('dialogs.cancel')}
        </button>
        <button type="button" class="btn-danger" disabled={busy} onClick={() => void confirm()}>
          {t(busy ? 'dialogs.delete.deleting' : 'dialogs.delete.delete')}
        </button>
      </div>
    </ModalDialog>
  );
}
