// The sidebar footer's sync line: what the user sees about sync and the one action it offers.

import type { Translate } from '../../i18n';

export type SyncState = 'idle' | 'ok' | 'syncing' | 'error' | 'offline';
export type SyncAction = 'retry' | 'signin' | null;

export interface SyncStatus {
  readonly text: string;
  readonly action: SyncAction;
}

/**
 * The first rule that applies wins: conflicts, then syncing, then offline, then waiting changes, then a session
 * whose first sync has not started yet ('idle': nothing has been checked against the service, so not "Synced").
 */
export function syncStatusText(
  t: Translate,
  signedIn: boolean,
  state: SyncState | string | undefined,
  pending: number,
  conflicts: number,
): SyncStatus {
  if (conflicts > 0) return { text: t('sync.conflicts', { count: conflicts }), action: null };
  if (!signedIn) {
    const text = pending > 0 ? t('sync.pausedWaiting', { pending }) : t('sync.paused');
    return { text, action: 'signin' };
  }
  if (state === 'syncing') return { text: t('sync.syncing'), action: null };
  if (state === 'error' || state === 'offline') {
    const text = pending > 0 ? t('sync.offlineWaiting', { pending }) : t('sync.offline');
    return { text, action: 'retry' };
  }
  if (pending > 0) return { text: t('sync.changesWaiting', { count: pending }), action: null };
  if (state === 'idle') return { text: t('sync.waiting'), action: null };
  return { text: t('sync.synced'), action: null };
}
