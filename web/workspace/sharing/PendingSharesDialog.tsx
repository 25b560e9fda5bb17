import { useEffect, useRef, useState } from 'preact/hooks';

import type { DecryptedPendingShare } from '../../client';
import { CheckIcon, CloseIcon, FileIcon, FolderIcon, FormError, messageOf, ModalDialog, PeopleIcon } from '../../ui';
import { intlLocale, useTranslator } from '../../i18n';
import type { SharingClient } from './sharing-client';

export type PendingSharesClient = Pick<
  SharingClient['shares'],
  'getPendingShares' | 'decryptPendingShare' | 'acceptShare' | 'declineShare'
>;
import './sharing.css';

export interface PendingSharesDialogProps {
  readonly open: boolean;
  readonly onClose: () => void;
  /** The service client's shares; none while signed out. */
  readonly client: PendingSharesClient | null;
  readonly onAccepted: () => void;
  readonly onDeclined: () => void;
  readonly now?: () => Date;
}

interface ListedShare {
  readonly shareId: string;
  readonly label: string;
  readonly type: string;
  readonly permission: string;
  readonly createdAt: string;
  readonly sharerName: string;
}

function sharerName(share: Pick<DecryptedPendingShare, 'sharerFirstName' | 'sharerLastName' | 'sharerUsername'>) {
  const first = share.sharerFirstName ?? '';
  const last = share.sharerLastName ?? '';
  if (first !== '' && last !== '') return `${first} ${last}`;
  if (first !== '') return first;
  return share.sharerUsername ?? '';
}

const UNITS: ReadonlyArray<[Intl.RelativeTimeFormatUnit, number, number]> = [
  ['second', 60, 1],
  ['minute', 3600, 60],
  ['hour', 86400, 3600],
  ['day', 30 * 86400, 86400],
];

/** How long ago a share was offered, in the locale's words; "recently" when the time cannot be read. */
export function relativeTime(text: string, now: Date, locale: string, recently: string): string {
  const at = new Date(text).getTime();
  if (Number.isNaN(at)) return recently;
  const seconds = Math.round((at - now.getTime()) / 1000);
  try {
    const format = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
    for (const [unit, below, size] of UNITS)
      if (Math.abs(seconds) < below) return format.format(Math.round(seconds / size), unit);
    return format.format(Math.round(seconds / (30 * 86400)), 'month');
  } catch {
    return recently;
  }
}

/** The shares other users have offered: accept or decline each. */
export function PendingSharesDialog(props: PendingSharesDialogProps) {
  const { t } = useTranslator();
  const now = props.now ?? (() => new Date());
  const [loading, setLoading] = useState(false);
  const [items, setItems] = useState<ListedShare[]>([]);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(new Set<string>());
  const serial = useRef(0);

  const client = props.client;
  useEffect(() => {
    if (!props.open || client === null) return;
    const run = ++serial.current;
    setLoading(true);
    setError(null);
    setItems([]);
    void (async () => {
      try {
        const pending = await client.getPendingShares();
        const listed: ListedShare[] = [];
        for (const share of pending) {
          try {
            const open = await client.decryptPendingShare(share);
            listed.push({
              shareId: open.shareId,
              label: open.label,
              type: typeof open.metadata.type === 'string' ? open.metadata.type : 'unknown',
              permission: open.permission,
              createdAt: open.createdAt,
              sharerName: sharerName(open),
            });
          } catch {
            listed.push({
              shareId: share.shareId,
              label: t('dialogs.pendingShares.decryptionFailed'),
              type: 'unknown',
              permission: share.permission,
              createdAt: share.createdAt || now().toISOString(),
              sharerName: sharerName(share),
            });
          }
        }
        if (run === serial.current) setItems(listed);
      } catch (failure) {
        if (run === serial.current) setError(messageOf(failure) ?? t('dialogs.pendingShares.loadFailed'));
      }
      if (run === serial.current) setLoading(false);
    })();
  }, [props.open, client]);

  const answer = async (shareId: string, accept: boolean) => {
    if (busyRef.current.has(shareId) || client === null) return;
    busyRef.current.add(shareId);
    setBusy(new Set(busyRef.current));
    setError(null);
    try {
      if (accept) {
        await client.acceptShare(shareId);
        props.onAccepted();
      } else {
        await client.declineShare(shareId);
        props.onDeclined();
      }
      setItems((current) => current.filter((item) => item.shareId !== shareId));
    } catch (failure) {
      setError(messageOf(failure) ?? t('dialogs.pendingShares.actionFailed'));
    }
    busyRef.current.delete(shareId);
    setBusy(new Set(busyRef.current));
  };

  const recently = t('dialogs.pendingShares.recently');
  let body;
  if (loading) body = <p class="share-hint">{t('settings.loading')}</p>;
  else if (items.length === 0) body = <p class="share-hint">{t('dialogs.pendingShares.empty')}</p>;
  else
    body = (
      <ul class="pending-list">
        {items.map((item) => (
          <li key={item.shareId} class="pending-item">
            <span class="pending-icon">
              {item.type === 'folder' ? <FolderIcon size={18} /> : <FileIcon size={18} />}
            </span>
            <span class="pending-text">
              <span class="pending-label">{item.label}</span>
              <span class="pending-meta">
                <PeopleIcon size={12} />
                <span>
                  {item.sharerName} · {relativeTime(item.createdAt, now(), intlLocale(), recently)}
                </span>
              </span>
            </span>
            <span class="share-badge">
              {t(item.permission === 'edit' ? 'dialogs.pendingShares.canEdit' : 'dialogs.pendingShares.canView')}
            </span>
            <button
              type="button"
              class="icon-button"
              title={t('dialogs.pendingShares.accept')}
              aria-label={t('dialogs.pendingShares.accept')}
              disabled={busy.has(item.shareId)}
              onClick={() => void answer(item.shareId, true)}
            >
              <CheckIcon size={14} />
            </button>
            <button
              type="button"
              class="icon-button is-destructive"
              title={t('dialogs.pendingShares.decline')}
              aria-label={t('dialogs.pendingShares.decline')}
              disabled={busy.has(item.shareId)}
              onClick={() => void answer(item.shareId, false)}
            >
              <CloseIcon size={14} />
            </button>
          </li>
        ))}
      </ul>
    );

  return (
    <ModalDialog
      open={props.open}
      onClose={props.onClose}
      labelledBy="pending-shares-title"
      className="share-dialog"
      role="dialog"
      containFocus
    >
      <h2 id="pending-shares-title" class="share-heading">
        <span>{t('dialogs.pendingShares.title')}</span>
        {items.length > 0 && <span class="share-pill">{items.length}</span>}
      </h2>
      <p>{t('dialogs.pendingShares.description')}</p>
      {body}
      <FormError message={error} />
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" onClick={props.onClose}>
          {t('dialogs.close')}
        </button>
      </div>
    </ModalDialog>
  );
}
