// The state and effects of the share dialog: the form of each tab, the node's shares with users and its public
// links, sharing, creating, copying and revoking. The dialog renders this state and sends intents here.

import type { PublicShareRecord, SharePermission, ShareEntry } from '../../client';
import { createStore, type Store } from '../../state';
import { messageOf } from '../../ui';
import { DEFAULT_EXPIRY_DAYS, expiryTime, listedLinkAddress, readExpiryDays, userShareErrorText } from './share-values';
import type { LinkServices, SharingClient } from './sharing-client';

export type ShareTab = 'user' | 'public';

/** What the user fills in and picks; each change is a plain edit. */
export interface ShareForm {
  readonly tab: ShareTab;
  readonly username: string;
  readonly userPermission: SharePermission;
  readonly linkPermission: SharePermission;
  readonly protect: boolean;
  readonly password: string;
  readonly expire: boolean;
  readonly daysText: string;
  /** The question before a link without a password is made. */
  readonly confirming: boolean;
  /** The link whose QR code is shown. */
  readonly qrAddress: string | null;
}

export interface ShareDialogState extends ShareForm {
  readonly nodeId: string | null;
  readonly sharing: boolean;
  readonly shares: readonly ShareEntry[];
  readonly loadingShares: boolean;
  readonly creating: boolean;
  readonly links: readonly PublicShareRecord[];
  readonly loadingLinks: boolean;
  /** The link just copied, marked for a moment. */
  readonly copiedId: string | null;
  readonly error: string | null;
  readonly status: string | null;
}

export type ShareDialogEvent =
  | { readonly type: 'opened'; readonly nodeId: string }
  | { readonly type: 'edit'; readonly fields: Partial<ShareForm> }
  | { readonly type: 'sharesLoaded'; readonly shares: readonly ShareEntry[] }
  | { readonly type: 'sharesFailed'; readonly message: string }
  | { readonly type: 'linksLoaded'; readonly links: readonly PublicShareRecord[] }
  | { readonly type: 'linksFailed' }
  | { readonly type: 'loadingShares' }
  | { readonly type: 'loadingLinks' }
  | { readonly type: 'sharing' }
  | { readonly type: 'shared'; readonly status: string }
  | { readonly type: 'shareFailed'; readonly message: string }
  | { readonly type: 'creating' }
  /** The link exists; its form starts over while its address is copied. */
  | { readonly type: 'linkCreated' }
  | { readonly type: 'linkFinished'; readonly status: string }
  | { readonly type: 'linkFailed'; readonly message: string }
  | { readonly type: 'cleared' }
  | { readonly type: 'status'; readonly message: string }
  | { readonly type: 'error'; readonly message: string }
  | { readonly type: 'copied'; readonly publicShareId: string | null };

const FRESH_FORM: ShareForm = {
  tab: 'user',
  username: '',
  userPermission: 'view',
  linkPermission: 'view',
  protect: false,
  password: '',
  expire: false,
  daysText: String(DEFAULT_EXPIRY_DAYS),
  confirming: false,
  qrAddress: null,
};

const LINK_FORM_AFTER_CREATE = {
  password: '',
  protect: false,
  expire: false,
  linkPermission: 'view',
} as const satisfies Partial<ShareForm>;

export const initialShareDialogState: ShareDialogState = {
  ...FRESH_FORM,
  nodeId: null,
  sharing: false,
  shares: [],
  loadingShares: false,
  creating: false,
  links: [],
  loadingLinks: false,
  copiedId: null,
  error: null,
  status: null,
};

export function reduceShareDialog(state: ShareDialogState, event: ShareDialogEvent): ShareDialogState {
  switch (event.type) {
    case 'opened':
      return { ...initialShareDialogState, nodeId: event.nodeId };
    case 'edit':
      return { ...state, ...event.fields };
    case 'loadingShares':
      return { ...state, loadingShares: true };
    case 'sharesLoaded':
      return { ...state, loadingShares: false, shares: event.shares };
    case 'sharesFailed':
      return { ...state, loadingShares: false, error: event.message };
    case 'loadingLinks':
      return { ...state, loadingLinks: true };
    case 'linksLoaded':
      return { ...state, loadingLinks: false, links: event.links };
    case 'linksFailed':
      return { ...state, loadingLinks: false };
    case 'sharing':
      return { ...state, sharing: true, error: null, status: null };
    case 'shared':
      return { ...state, sharing: false, status: event.status, username: '', userPermission: 'view' };
    case 'creating':
      return { ...state, creating: true, error: null, status: null, confirming: false };
    case 'linkCreated':
      return { ...state, ...LINK_FORM_AFTER_CREATE };
    case 'shareFailed':
      return { ...state, sharing: false, error: event.message };
    case 'linkFinished':
      return { ...state, creating: false, status: event.status };
    case 'linkFailed':
      return { ...state, creating: false, error: event.message };
    case 'cleared':
      return { ...state, error: null, status: null };
    case 'status':
      return { ...state, status: event.message };
    case 'error':
      return { ...state, error: event.message };
    case 'copied':
      return { ...state, copiedId: event.publicShareId };
  }
}

/** A link can be asked for while none is being made and, when protected, once its password is typed. */
export function canRequestLink(state: ShareDialogState): boolean {
  return !state.creating && !(state.protect && state.password === '');
}

export const COPIED_MARK_MS = 2000;

type TimerHandle = ReturnType<typeof globalThis.setTimeout>;

export interface ShareDialogPorts {
  readonly client: () => SharingClient;
  readonly links: () => LinkServices;
  readonly translate: (key: string, values?: Record<string, unknown>) => string;
  readonly now: () => Date;
  /** A gallery's links are view-only. */
  readonly viewOnlyLinks: () => boolean;
  readonly onSharesChanged: () => void;
  readonly setTimeout?: (callback: () => void, delayMs: number) => TimerHandle;
  readonly clearTimeout?: (handle: TimerHandle) => void;
}

export interface ShareDialogController {
  readonly store: Store<ShareDialogState, ShareDialogEvent>;
  open(nodeId: string): void;
  /** Results of work started before belong to another showing and are dropped. */
  close(): void;
  edit(fields: Partial<ShareForm>): void;
  shareWithUser(): Promise<void>;
  /** A link without a password is asked about first. */
  requestLink(): void;
  createLink(): Promise<void>;
  revokeShare(shareId: string): Promise<void>;
  revokeLink(publicShareId: string): Promise<void>;
  copyLink(link: PublicShareRecord): void;
  openLink(link: PublicShareRecord): void;
  showQr(link: PublicShareRecord): void;
  copyQrAddress(): void;
}

export function createShareDialogController(ports: ShareDialogPorts): ShareDialogController {
  const store = createStore(reduceShareDialog, initialShareDialogState);
  const t = ports.translate;
  const setTimer = ports.setTimeout ?? ((callback, delayMs) => globalThis.setTimeout(callback, delayMs));
  const clearTimer = ports.clearTimeout ?? ((handle) => globalThis.clearTimeout(handle));
  let copiedTimer: TimerHandle | null = null;
  // Raised by every opening and closing.
  let generation = 0;

  const current = () => store.getSnapshot();
  /** Applies the event only while the showing that started the work is still the one shown. */
  const applyFor = (at: number) => (event: ShareDialogEvent) => {
    if (generation === at) store.apply(event);
  };
  const origin = () => ports.client().getConfig().publicOrigin ?? globalThis.location?.origin ?? '';

  async function loadShares(nodeId: string, apply: (event: ShareDialogEvent) => void): Promise<void> {
    apply({ type: 'loadingShares' });
    try {
      apply({ type: 'sharesLoaded', shares: await ports.client().shares.listShares(nodeId) });
    } catch (failure: unknown) {
      apply({ type: 'sharesFailed', message: messageOf(failure) ?? t('share.errors.loadFailed') });
    }
  }

  async function loadLinks(nodeId: string, apply: (event: ShareDialogEvent) => void): Promise<void> {
    apply({ type: 'loadingLinks' });
    try {
      const listed = await ports.client().publicShares.listPublicShares();
      apply({
        type: 'linksLoaded',
        links: listed.filter((link) => link.rootNodeId === nodeId && link.revokedAt === null),
      });
    } catch {
      // The list stays as it was; the links can be listed again by reopening.
      apply({ type: 'linksFailed' });
    }
  }

  function addressOf(link: PublicShareRecord): string | null {
    const address = listedLinkAddress(origin(), link);
    if (address === null) store.apply({ type: 'error', message: t('share.errors.linkUnavailable') });
    return address;
  }

  async function createLink(): Promise<void> {
    const state = current();
    if (state.creating || state.nodeId === null) return;
    const nodeId = state.nodeId;
    const apply = applyFor(generation);
    store.apply({ type: 'creating' });
    try {
      const created = await ports.client().publicShares.createPublicShare({
        rootNodeId: nodeId,
        permission: ports.viewOnlyLinks() ? 'view' : state.linkPermission,
        ...(state.protect && state.password !== '' ? { password: state.password } : {}),
        expiresAt: state.expire ? expiryTime(ports.now(), readExpiryDays(state.daysText)) : null,
      });
      apply({ type: 'linkCreated' });
      void loadLinks(nodeId, apply);
      ports.onSharesChanged();
      // This copy follows an await, outside the click: the view may refuse it, and the status then says so.
      const copied = await ports.links().copyToClipboard(created.shareUrl);
      apply({
        type: 'linkFinished',
        status: t(copied ? 'share.status.publicCreatedCopied' : 'share.status.publicCreated'),
      });
    } catch (failure: unknown) {
      apply({ type: 'linkFailed', message: messageOf(failure) ?? t('share.errors.publicCreateFailed') });
    }
  }

  return {
    store,
    open(nodeId) {
      generation += 1;
      store.apply({ type: 'opened', nodeId });
      const apply = applyFor(generation);
      void loadShares(nodeId, apply);
      void loadLinks(nodeId, apply);
    },
    close() {
      generation += 1;
      if (copiedTimer !== null) clearTimer(copiedTimer);
      copiedTimer = null;
      store.apply({ type: 'copied', publicShareId: null });
    },
    edit(fields) {
      store.apply({ type: 'edit', fields });
    },
    async shareWithUser() {
      const state = current();
      if (state.sharing || state.nodeId === null) return;
      const username = state.username.trim();
      if (username === '') {
        store.apply({ type: 'error', message: t('share.errors.usernameRequired') });
        return;
      }
      const nodeId = state.nodeId;
      const apply = applyFor(generation);
      store.apply({ type: 'sharing' });
      try {
        const result = await ports.client().shares.shareNode(nodeId, username, state.userPermission);
        apply({ type: 'shared', status: t('share.status.shared', { user: username, count: result.nodesShared }) });
        void loadShares(nodeId, apply);
        ports.onSharesChanged();
      } catch (failure: unknown) {
        apply({ type: 'shareFailed', message: userShareErrorText(failure, t) });
      }
    },
    requestLink() {
      const state = current();
      if (!canRequestLink(state)) return;
      if (!state.protect) store.apply({ type: 'edit', fields: { confirming: true } });
      else void createLink();
    },
    createLink,
    async revokeShare(shareId) {
      const nodeId = current().nodeId;
      if (nodeId === null) return;
      const apply = applyFor(generation);
      store.apply({ type: 'cleared' });
      try {
        await ports.client().shares.revokeShare(shareId);
        void loadShares(nodeId, apply);
        ports.onSharesChanged();
        apply({ type: 'status', message: t('share.status.shareRevoked') });
      } catch (failure: unknown) {
        apply({ type: 'error', message: messageOf(failure) ?? t('share.errors.revokeFailed') });
      }
    },
    async revokeLink(publicShareId) {
      const nodeId = current().nodeId;
      if (nodeId === null) return;
      const apply = applyFor(generation);
      store.apply({ type: 'cleared' });
      try {
        await ports.client().publicShares.revokePublicShare(publicShareId);
        void loadLinks(nodeId, apply);
        ports.onSharesChanged();
        apply({ type: 'status', message: t('share.status.publicRevoked') });
      } catch (failure: unknown) {
        apply({ type: 'error', message: messageOf(failure) ?? t('share.errors.publicRevokeFailed') });
      }
    },
    copyLink(link) {
      const address = addressOf(link);
      if (address === null) return;
      const apply = applyFor(generation);
      void ports
        .links()
        .copyToClipboard(address)
        .then((copied) => {
          if (!copied) {
            apply({ type: 'error', message: t('share.errors.copyFailed') });
            return;
          }
          apply({ type: 'copied', publicShareId: link.publicShareId });
          apply({ type: 'status', message: t('share.status.linkCopied') });
          if (copiedTimer !== null) clearTimer(copiedTimer);
          copiedTimer = setTimer(() => {
            copiedTimer = null;
            store.apply({ type: 'copied', publicShareId: null });
          }, COPIED_MARK_MS);
        });
    },
    openLink(link) {
      const address = addressOf(link);
      if (address === null) return;
      const apply = applyFor(generation);
      ports
        .links()
        .openExternalUrl(address)
        .catch((failure: unknown) =>
          apply({ type: 'error', message: messageOf(failure) ?? t('share.errors.openFailed') }),
        );
    },
    showQr(link) {
      const address = addressOf(link);
      if (address !== null) store.apply({ type: 'edit', fields: { qrAddress: address } });
    },
    copyQrAddress() {
      const address = current().qrAddress;
      if (address === null) return;
      const apply = applyFor(generation);
      void ports
        .links()
        .copyToClipboard(address)
        .then((copied) => {
          if (copied) apply({ type: 'status', message: t('share.status.linkCopied') });
        });
    },
  };
}
