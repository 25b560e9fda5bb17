import { useEffect, useMemo, useRef } from 'preact/hooks';

import type { SharePermission } from '../../client';
import {
  CheckIcon,
  CopyIcon,
  ExternalLinkIcon,
  EyeIcon,
  FormError,
  GlobeIcon,
  ModalDialog,
  PencilIcon,
  PeopleIcon,
  QrCodeIcon,
  ShareIcon,
  TrashIcon,
} from '../../ui';
import { intlLocale, useTranslator } from '../../i18n';
import { QrCode } from './qr-code';
import { useStore } from '../../state';
import { canRequestLink, createShareDialogController } from './share-dialog-controller';
import { MAX_EXPIRY_DAYS, readExpiryDays } from './share-values';
import type { LinkServices, SharingClient } from './sharing-client';
import './sharing.css';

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
  const latest = useRef({ props, t });
  latest.current = { props, t };
  const isGallery = props.contentType === 'gallery';
  const controller = useMemo(
    () =>
      createShareDialogController({
        client: () => latest.current.props.client,
        links: () => latest.current.props.links,
        translate: (key, values) => latest.current.t(key, values),
        now: () => latest.current.props.now?.() ?? new Date(),
        viewOnlyLinks: () => latest.current.props.contentType === 'gallery',
        onSharesChanged: () => latest.current.props.onSharesChanged(),
      }),
    [],
  );
  // Each showing starts over as it is rendered, not in an effect after its first frame: a tab chosen at once stays.
  const shownFor = useRef<string | null>(null);
  const showing = props.open ? props.nodeId : null;
  if (shownFor.current !== showing) {
    if (shownFor.current !== null) controller.close();
    if (showing !== null) controller.open(showing);
    shownFor.current = showing;
  }
  useEffect(() => () => controller.close(), [controller]);

  const state = useStore(controller.store);
  const { tab, username, userPermission, sharing, shares, loadingShares, linkPermission, protect, password } = state;
  const { expire, daysText, creating, links: activeLinks, loadingLinks, copiedId, confirming, qrAddress } = state;
  const { error, status } = state;
  const trimmedUser = username.trim();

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
          onInput={(event) => controller.edit({ username: event.currentTarget.value })}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            if (!sharing && trimmedUser !== '') void controller.shareWithUser();
          }}
        />
      </label>
      <div class="share-row">
        <span class="share-label">{t('share.permission')}</span>
        <PermissionToggle
          value={userPermission}
          onChange={(value) => controller.edit({ userPermission: value })}
          disabled={sharing}
          allowEdit
        />
      </div>
      <button
        type="button"
        class="btn-primary share-submit"
        disabled={sharing || trimmedUser === ''}
        onClick={() => void controller.shareWithUser()}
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
                        onClick={() => void controller.revokeShare(share.shareId)}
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
        <PermissionToggle
          value={isGallery ? 'view' : linkPermission}
          onChange={(value) => controller.edit({ linkPermission: value })}
          disabled={creating}
          allowEdit={!isGallery}
        />
      </div>
      {isGallery && <p class="share-hint">{t('share.galleryViewOnly')}</p>}
      <label class="share-check">
        <input
          type="checkbox"
          checked={protect}
          onChange={(event) => controller.edit({ protect: event.currentTarget.checked })}
        />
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
          onInput={(event) => controller.edit({ password: event.currentTarget.value })}
        />
      )}
      <label class="share-check">
        <input
          type="checkbox"
          checked={expire}
          onChange={(event) => controller.edit({ expire: event.currentTarget.checked })}
        />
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
              const field = event.currentTarget;
              field.value = String(readExpiryDays(field.value));
              controller.edit({ daysText: field.value });
            }}
          />
        </label>
      )}
      <button
        type="button"
        class="btn-primary share-submit"
        disabled={!canRequestLink(state)}
        onClick={() => controller.requestLink()}
      >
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
                    <button
                      type="button"
                      class="icon-button"
                      title={t('share.copyLink')}
                      aria-label={t('share.copyLink')}
                      onClick={() => controller.copyLink(link)}
                    >
                      {copiedId === link.publicShareId ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
                    </button>
                    <button
                      type="button"
                      class="icon-button"
                      title={t('share.qr.show')}
                      aria-label={t('share.qr.show')}
                      onClick={() => controller.showQr(link)}
                    >
                      <QrCodeIcon size={14} />
                    </button>
                    <button
                      type="button"
                      class="icon-button"
                      title={t('share.openInBrowser')}
                      aria-label={t('share.openInBrowser')}
                      onClick={() => controller.openLink(link)}
                    >
                      <ExternalLinkIcon size={14} />
                    </button>
                    <button
                      type="button"
                      class="icon-button is-destructive"
                      title={t('share.revoke')}
                      aria-label={t('share.revoke')}
                      onClick={() => void controller.revokeLink(link.publicShareId)}
                    >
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
      <ModalDialog
        open={props.open}
        onClose={props.onClose}
        labelledBy="share-dialog-title"
        className="share-dialog"
        role="dialog"
        containFocus
      >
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
            <button
              key={value}
              type="button"
              role="tab"
              class="share-tab"
              aria-selected={tab === value}
              onClick={() => controller.edit({ tab: value })}
            >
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
      <ModalDialog
        open={props.open && confirming}
        onClose={() => controller.edit({ confirming: false })}
        labelledBy="share-unprotected-title"
        containFocus
      >
        <h2 id="share-unprotected-title">{t('share.unprotected.title')}</h2>
        <p>{t(folder ? 'share.unprotected.descriptionFolder' : 'share.unprotected.descriptionNote')}</p>
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" onClick={() => controller.edit({ confirming: false })}>
            {t('dialogs.cancel')}
          </button>
          <button type="button" class="btn-primary" onClick={() => void controller.createLink()}>
            {t('share.unprotected.confirm')}
          </button>
        </div>
      </ModalDialog>
      <ModalDialog
        open={props.open && qrAddress !== null}
        onClose={() => controller.edit({ qrAddress: null })}
        labelledBy="share-qr-title"
        className="share-qr-dialog"
        containFocus
      >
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
          <button type="button" class="btn-secondary" onClick={() => controller.copyQrAddress()}>
            <CopyIcon size={14} />
            <span>{t('share.copyLink')}</span>
          </button>
          <button type="button" class="btn-primary" onClick={() => controller.edit({ qrAddress: null })}>
            {t('dialogs.close')}
          </button>
        </div>
      </ModalDialog>
    </>
  );
}
