import { useEffect, useRef, useState } from 'preact/hooks';

import type { PublicShareRecord } from '../../client/sharing/public-shares-api';
import type { SharePermission, ShareEntry } from '../../client/sharing/shares-api';
import { ModalDialog } from '../../content/ui/modal-dialog';
import { intlLocale } from '../../i18n';
import { useTranslator } from '../../i18n/use-translator';
import {
  CheckIcon,
  CopyIcon,
  ExternalLinkIcon,
  EyeIcon,
  GlobeIcon,
  PencilIcon,
  PeopleIcon,
  QrCodeIcon,
  ShareIcon,
  TrashIcon,
} from '../icons/icons';
import { QrCode } from './qr-code';
import {
  DEFAULT_EXPIRY_DAYS,
  expiryTime,
  listedLinkAddress,
  MAX_EXPIRY_DAYS,
  readExpiryDays,
  userShareErrorText,
} from './share-values';
import type { LinkServices, SharingClient } from './sharing-client';
import './sharing.css';
import { FormError, messageOf } from '../dialogs/form-error';

export interface ShareDialogProps {
  readonly open: boolean;
  readonly onClose: () => void;
  readonly client: SharingClient;
  readonly links: LinkServices;
  readonly nodeId: string;
  readonly nodeName: string;
  readonly nodeKind: 'folder' | 'note';
  readonly contentType?: string;
  readonly onSharesChanged: () => void;
  /** The clock, for tests. */
  readonly now?: () => Date;
}

type Tab = 'user' | 'public';
const COPIED_MARK_MS = 2000;


function shortDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  try {
    return new Intl.DateTimeFormat(intlLocale(), { month: 'short', day: 'numeric', year: 'numeric' }).format(date);
  } catch {
    return text;
  }
}

function PermissionToggle(props: {
  value: SharePermission;
  onChange: (value: SharePermission) => void;
  disabled: boolean;
  allowEdit: boolean;
}) {
  const { t } = useTranslator();
  const choices: Array<[SharePermission, string]> = props.allowEdit
    ? [
        ['view', 'share.view'],
        ['edit', 'share.edit'],
      ]
    : [['view', 'share.view']];
  return (
    <div class="share-toggle" role="group" aria-label={t('share.permission')}>
      {choices.map(([value, key]) => (
        <button
          key={value}
          type="button"
          class={`share-toggle-button${props.value === value ? ' is-pressed' : ''}`}
          aria-pressed={props.value === value}
          disabled={props.disabled}
          onClick={() => props.onChange(value)}
        >
          {value === 'view' ? <EyeIcon size={14} /> : <PencilIcon size={14} />}
          <span>{t(key)}</span>
        </button>
      ))}
    </div>
  );
}

/** Shares a node with another user by name, or as public links, and revokes both. */
export function ShareDialog(props: ShareDialogProps) {
  const { t } = useTranslator();
  const { client, links, nodeId } = props;
  const now = props.now ?? (() => new Date());
  const isGallery = props.contentType === 'gallery';

  const [tab, setTab] = useState<Tab>('user');
  const [username, setUsername] = useState('');
  const [userPermission, setUserPermission] = useState<SharePermission>('view');
  const [sharing, setSharing] = useState(false);
  const [shares, setShares] = useState<ShareEntry[]>([]);
  const [loadingShares, setLoadingShares] = useState(false);
  const [linkPermission, setLinkPermission] = useState<SharePermission>('view');
  const [protect, setProtect] = useState(false);
  const [password, setPassword] = useState('');
  const [expire, setExpire] = useState(false);
  const [daysText, setDaysText] = useState(String(DEFAULT_EXPIRY_DAYS));
  const [creating, setCreating] = useState(false);
  const [activeLinks, setActiveLinks] = useState<PublicShareRecord[]>([]);
  const [loadingLinks, setLoadingLinks] = useState(false);
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [qrAddress, setQrAddress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const origin = () => client.getConfig().publicOrigin ?? globalThis.location?.origin ?? '';

  const loadShares = async () => {
    setLoadingShares(true);
    try {
      const listed = await client.shares.listShares(nodeId);
      if (alive.current) setShares(listed);
    } catch (failure) {
      if (alive.current) setError(messageOf(failure) ?? t('share.errors.loadFailed'));
    }
    if (alive.current) setLoadingShares(false);
  };
  const loadLinks = async () => {
    setLoadingLinks(true);
    try {
      const listed = await client.publicShares.listPublicShares();
      if (alive.current) setActiveLinks(listed.filter((link) => link.rootNodeId === nodeId && link.revokedAt === null));
    } catch {
      // The list stays as it was; the links can be listed again by reopening.
    }
    if (alive.current) setLoadingLinks(false);
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!props.open) return;
    setTab('user');
    setUsername('');
    setUserPermission('view');
    setLinkPermission('view');
    setPassword('');
    setProtect(false);
    setExpire(false);
    setDaysText(String(DEFAULT_EXPIRY_DAYS));
    setError(null);
    setStatus(null);
    setConfirming(false);
    setQrAddress(null);
    setShares([]);
    setActiveLinks([]);
    void loadShares();
    void loadLinks();
  }, [props.open, nodeId]);

  const trimmedUser = username.trim();
  const shareWithUser = async () => {
    if (sharing) return;
    if (trimmedUser === '') {
      setError(t('share.errors.usernameRequired'));
      return;
    }
    setSharing(true);
    setError(null);
    setStatus(null);
    try {
      const result = await client.shares.shareNode(nodeId, trimmedUser, userPermission);
      setStatus(t('share.status.shared', { user: trimmedUser, count: result.nodesShared }));
      setUsername('');
      setUserPermission('view');
      void loadShares();
      props.onSharesChanged();
    } catch (failure) {
      setError(userShareErrorText(failure, t));
    }
    setSharing(false);
  };

  const createLink = async () => {
    if (creating) return;
    setCreating(true);
    setError(null);
    setStatus(null);
    setConfirming(false);
    try {
      const created = await client.publicShares.createPublicShare({
        rootNodeId: nodeId,
        permission: isGallery ? 'view' : linkPermission,
        ...(protect && password !== '' ? { password } : {}),
        expiresAt: expire ? expiryTime(now(), readExpiryDays(daysText)) : null,
      });
      setPassword('');
      setProtect(false);
      setExpire(false);
      setLinkPermission('view');
      void loadLinks();
      props.onSharesChanged();
      // This copy follows an await, outside the click: the view may refuse it, and the status then says so.
      const copied = await links.copyToClipboard(created.shareUrl);
      setStatus(t(copied ? 'share.status.publicCreatedCopied' : 'share.status.publicCreated'));
    } catch (failure) {
      setError(messageOf(failure) ?? t('share.errors.publicCreateFailed'));
    }
    setCreating(false);
  };

  const requestLink = () => {
    if (creating || (protect && password === '')) return;
    if (!protect) setConfirming(true);
    else void createLink();
  };

  const revokeShare = async (shareId: string) => {
    setError(null);
    setStatus(null);
    try {
      await client.shares.revokeShare(shareId);
      void loadShares();
      props.onSharesChanged();
      setStatus(t('share.status.shareRevoked'));
    } catch (failure) {
      setError(messageOf(failure) ?? t('share.errors.revokeFailed'));
    }
  };

  const revokeLink = async (publicShareId: string) => {
    setError(null);
    setStatus(null);
    try {
      await client.publicShares.revokePublicShare(publicShareId);
      void loadLinks();
      props.onSharesChanged();
      setStatus(t('share.status.publicRevoked'));
    } catch (failure) {
      setError(messageOf(failure) ?? t('share.errors.publicRevokeFailed'));
    }
  };

  const addressOf = (link: PublicShareRecord): string | null => {
    const address = listedLinkAddress(origin(), link);
    if (address === null) setError(t('share.errors.linkUnavailable'));
    return address;
  };

  const copyLink = (link: PublicShareRecord) => {
    const address = addressOf(link);
    if (address === null) return;
    void links.copyToClipboard(address).then((copied) => {
      if (!alive.current) return;
      if (!copied) {
        setError(t('share.errors.copyFailed'));
        return;
      }
      setCopiedId(link.publicShareId);
      setStatus(t('share.status.linkCopied'));
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopiedId(null), COPIED_MARK_MS);
    });
  };

  const openLink = (link: PublicShareRecord) => {
    const address = addressOf(link);
    if (address === null) return;
    links.openExternalUrl(address).catch((failure: unknown) => {
      if (alive.current) setError(messageOf(failure) ?? t('share.errors.openFailed'));
    });
  };

  const name = props.nodeName === '' ? t('dialogs.untitled') : props.nodeName;
  const folder = props.nodeKind === 'folder';

  const userPanel = (
    <div class="share-panel" role="tabpanel">
      <label class="share-field">
        <span>{t('share.username')}</span>
        <input
          type="text"
          value={username}
          placeholder={t('share.usernamePlaceholder')}
          disabled={sharing}
          autocomplete="off"
          spellcheck={false}
          onInput={(event) => setUsername((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            if (!sharing && trimmedUser !== '') void shareWithUser();
          }}
        />
      </label>
      <div class="share-row">
        <span class="share-label">{t('share.permission')}</span>
        <PermissionToggle value={userPermission} onChange={setUserPermission} disabled={sharing} allowEdit />
      </div>
      <button
        type="button"
        class="btn-primary share-submit"
        disabled={sharing || trimmedUser === ''}
        onClick={() => void shareWithUser()}
      >
        {t(sharing ? 'share.sharing' : 'share.tabs.user')}
      </button>
      {loadingShares ? (
        <p class="share-hint">{t('share.loadingShares')}</p>
      ) : (
        shares.length > 0 && (
          <div class="share-list">
            <span class="share-label">{t('share.sharedWith')}</span>
            <ul>
              {shares.map((share) => {
                // A share not yet accepted gives no access either: it is waiting, and can still be revoked.
                const left = share.status !== 'pending' && share.recipientHasAccess === false;
                const badge = left
                  ? t('share.badge.left')
                  : share.status === 'pending'
                    ? t('share.badge.pending')
                    : t(share.permission === 'edit' ? 'share.edit' : 'share.view');
                return (
                  <li key={share.shareId} class="share-item">
                    <span class="share-item-name">{share.recipientUsername ?? share.recipientUserId}</span>
                    <span class="share-badge">{badge}</span>
                    <span class="share-meta">{shortDate(share.createdAt)}</span>
                    {!left && (
                      <button
                        type="button"
                        class="icon-button is-destructive"
                        title={t('share.revoke')}
                        aria-label={t('share.revoke')}
                        onClick={() => void revokeShare(share.shareId)}
                      >
                        <TrashIcon size={14} />
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          </div>
        )
      )}
    </div>
  );

  const publicPanel = (
    <div class="share-panel" role="tabpanel">
      <div class="share-row">
        <span class="share-label">{t('share.permission')}</span>
        <PermissionToggle value={isGallery ? 'view' : linkPermission} onChange={setLinkPermission} disabled={creating}
          allowEdit={!isGallery} />
      </div>
      {isGallery && <p class="share-hint">{t('share.galleryViewOnly')}</p>}
      <label class="share-check">
        <input type="checkbox" checked={protect}
          onChange={(event) => setProtect((event.currentTarget as HTMLInputElement).checked)} />
        <span>{t('share.passwordProtection')}</span>
      </label>
      {protect && (
        <input
          class="share-input"
          type="password"
          value={password}
          placeholder={t('share.passwordPlaceholder')}
          aria-label={t('share.passwordProtection')}
          autocomplete="new-password"
          onInput={(event) => setPassword((event.currentTarget as HTMLInputElement).value)}
        />
      )}
      <label class="share-check">
        <input type="checkbox" checked={expire}
          onChange={(event) => setExpire((event.currentTarget as HTMLInputElement).checked)} />
        <span>{t('share.setExpiry')}</span>
      </label>
      {expire && (
        <label class="share-field share-days">
          <span>{t('share.daysFromNow')}</span>
          <input
            type="number"
            min={1}
            max={MAX_EXPIRY_DAYS}
            value={daysText}
            onInput={(event) => {
              // Written back at once: when the held value does not change, nothing would redraw the field.
              const field = event.currentTarget as HTMLInputElement;
              field.value = String(readExpiryDays(field.value));
              setDaysText(field.value);
            }}
          />
        </label>
      )}
      <button type="button" class="btn-primary share-submit" disabled={creating || (protect && password === '')}
        onClick={requestLink}>
        {t(creating ? 'share.creating' : 'share.createPublicLink')}
      </button>
      {loadingLinks ? (
        <p class="share-hint">{t('share.loadingLinks')}</p>
      ) : (
        activeLinks.length > 0 && (
          <div class="share-list">
            <span class="share-label">{t('share.activeLinks')}</span>
            <ul>
              {activeLinks.map((link) => (
                <li key={link.publicShareId} class="share-item">
                  <span class="share-badge">{t(link.permission === 'edit' ? 'share.edit' : 'share.view')}</span>
                  {link.hasPassword && <span class="share-badge">{t('share.protected')}</span>}
                  <span class="share-meta">
                    {t('share.views', { count: link.accessCount })}
                    {link.expiresAt !== null && ` · ${t('share.expires', { date: shortDate(link.expiresAt) })}`}
                  </span>
                  <span class="share-item-actions">
                    <button type="button" class="icon-button" title={t('share.copyLink')} aria-label={t('share.copyLink')}
                      onClick={() => copyLink(link)}>
                      {copiedId === link.publicShareId ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
                    </button>
                    <button type="button" class="icon-button" title={t('share.qr.show')} aria-label={t('share.qr.show')}
                      onClick={() => {
                        const address = addressOf(link);
                        if (address !== null) setQrAddress(address);
                      }}>
                      <QrCodeIcon size={14} />
                    </button>
                    <button type="button" class="icon-button" title={t('share.openInBrowser')}
                      aria-label={t('share.openInBrowser')} onClick={() => openLink(link)}>
                      <ExternalLinkIcon size={14} />
                    </button>
                    <button type="button" class="icon-button is-destructive" title={t('share.revoke')}
                      aria-label={t('share.revoke')} onClick={() => void revokeLink(link.publicShareId)}>
                      <TrashIcon size={14} />
                    </button>
                  </span>
                </li>
              ))}
            </ul>
          </div>
        )
      )}
    </div>
  );

  return (
    <>
      <ModalDialog open={props.open} onClose={props.onClose} labelledBy="share-dialog-title" className="share-dialog"
        role="dialog" containFocus>
        <h2 id="share-dialog-title" class="share-heading">
          <ShareIcon size={18} />
          <span>{t('share.title', { name })}</span>
        </h2>
        <p>{t(folder ? 'share.descriptionFolder' : 'share.descriptionNote')}</p>
        <div class="share-tabs" role="tablist">
          {(
            [
              ['user', 'share.tabs.user', <PeopleIcon size={14} />],
              ['public', 'share.tabs.public', <GlobeIcon size={14} />],
            ] as const
          ).map(([value, key, icon]) => (
            <button key={value} type="button" role="tab" class="share-tab" aria-selected={tab === value}
              onClick={() => setTab(value)}>
              {icon}
              <span>{t(key)}</span>
            </button>
          ))}
        </div>
        {tab === 'user' ? userPanel : publicPanel}
        <FormError message={error} />
        {status !== null && (
          <p class="share-status" role="status">
            {status}
          </p>
        )}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" onClick={props.onClose}>
            {t('dialogs.close')}
          </button>
        </div>
      </ModalDialog>
      <ModalDialog open={props.open && confirming} onClose={() => setConfirming(false)}
        labelledBy="share-unprotected-title" containFocus>
        <h2 id="share-unprotected-title">{t('share.unprotected.title')}</h2>
        <p>{t(folder ? 'share.unprotected.descriptionFolder' : 'share.unprotected.descriptionNote')}</p>
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" onClick={() => setConfirming(false)}>
            {t('dialogs.cancel')}
          </button>
          <button type="button" class="btn-primary" onClick={() => void createLink()}>
            {t('share.unprotected.confirm')}
          </button>
        </div>
      </ModalDialog>
      <ModalDialog open={props.open && qrAddress !== null} onClose={() => setQrAddress(null)}
        labelledBy="share-qr-title" className="share-qr-dialog" containFocus>
        <h2 id="share-qr-title" class="share-heading">
          <QrCodeIcon size={18} />
          <span>{t('share.qr.title')}</span>
        </h2>
        <p>{t('share.qr.description')}</p>
        {qrAddress !== null && (
          <>
            <div class="share-qr-frame">
              <QrCode text={qrAddress} label={t('share.qr.title')} />
            </div>
            <p class="share-qr-address" title={qrAddress}>
              {qrAddress}
            </p>
          </>
        )}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary"
            onClick={() => {
              if (qrAddress === null) return;
              void links.copyToClipboard(qrAddress).then((copied) => {
                if (copied && alive.current) setStatus(t('share.status.linkCopied'));
              });
            }}>
            <CopyIcon size={14} />
            <span>{t('share.copyLink')}</span>
          </button>
          <button type="button" class="btn-primary" onClick={() => setQrAddress(null)}>
            {t('dialogs.close')}
          </button>
        </div>
      </ModalDialog>
    </>
  );
}
