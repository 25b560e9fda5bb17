import { useEffect, useState } from 'preact/hooks';

import { FormError, messageOf, ModalDialog, PeopleIcon } from '../../ui';
import { intlLocale, useTranslator } from '../../i18n';
import type { TreeItem } from '../tree/tree';
import './sharing.css';

export interface ShareInfoDialogProps {
  readonly open: boolean;
  readonly onClose: () => void;
  readonly node: TreeItem | null;
  readonly onLeaveShare: (shareId: string) => Promise<void>;
}

function sharedOn(text: string | undefined): string {
  if (text === undefined) return '—';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '—';
  try {
    return new Intl.DateTimeFormat(intlLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return '—';
  }
}

/** Who shared a received item with the user, and leaving that share. */
export function ShareInfoDialog({ open, onClose, node, onLeaveShare }: ShareInfoDialogProps) {
  const { t } = useTranslator();
  const [confirming, setConfirming] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    setConfirming(false);
    setLeaving(false);
    setError(null);
  }, [open, node?.id]);
  if (node === null) return null;

  const names = [node.sharerFirstName, node.sharerLastName].filter((part) => part !== undefined && part !== '');
  const sharer = names.length > 0 ? names.join(' ') : (node.sharerUsername ?? '—');
  const permission =
    node.sharePermission === 'edit'
      ? t('share.edit')
      : node.sharePermission === 'view'
        ? t('share.view')
        : (node.sharePermission ?? '—');

  const leave = async () => {
    if (leaving || node.shareId === undefined) return;
    setLeaving(true);
    setError(null);
    try {
      await onLeaveShare(node.shareId);
      setConfirming(false);
      onClose();
    } catch (failure) {
      setError(messageOf(failure) ?? t('share.info.leaveFailed'));
    }
    setLeaving(false);
  };

  return (
    <>
      <ModalDialog open={open} onClose={() => !leaving && onClose()} labelledBy="share-info-title" containFocus>
        <h2 id="share-info-title" class="share-heading">
          <PeopleIcon size={18} />
          <span>{t('share.info.title')}</span>
        </h2>
        <p>{t('share.info.description')}</p>
        <dl class="share-info-list">
          <dt>{t('share.info.sharedBy')}</dt>
          <dd>{sharer}</dd>
          {node.sharerUsername !== undefined && (
            <>
              <dt>{t('share.username')}</dt>
              <dd>@{node.sharerUsername}</dd>
            </>
          )}
          <dt>{t('share.info.sharedOn')}</dt>
          <dd>{sharedOn(node.shareCreatedAt)}</dd>
          <dt>{t('share.permission')}</dt>
          <dd>{permission}</dd>
        </dl>
        <FormError message={error} />
        <div class="confirm-actions">
          {node.shareId !== undefined && (
            <button type="button" class="btn-danger" onClick={() => setConfirming(true)}>
              {t('share.info.remove')}
            </button>
          )}
          <button type="button" class="btn-secondary" onClick={onClose}>
            {t('dialogs.close')}
          </button>
        </div>
      </ModalDialog>
      <ModalDialog
        open={open && confirming}
        onClose={() => !leaving && setConfirming(false)}
        labelledBy="leave-share-title"
        containFocus
      >
        <h2 id="leave-share-title">{t('share.info.removeTitle')}</h2>
        <p>{t('share.info.removeDescription', { name: node.name === '' ? t('dialogs.untitled') : node.name })}</p>
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" disabled={leaving} onClick={() => setConfirming(false)}>
            {t('dialogs.cancel')}
          </button>
          <button type="button" class="btn-danger" disabled={leaving} onClick={() => void leave()}>
            {t(leaving ? 'share.info.removing' : 'share.info.remove')}
          </button>
        </div>
      </ModalDialog>
    </>
  );
}
