import { useTranslator } from '../../i18n';
import type { SyncStatus } from './sync-status';

export interface SidebarFootProps {
  readonly itemCount: number;
  readonly status: SyncStatus;
  /** The last sync's message, shown as the status's title. */
  readonly syncMessage: string | null | undefined;
  readonly onSignIn: () => void;
  readonly onSync: () => void;
}

/** The number of items and the sync line with its one action. */
export function SidebarFoot(props: SidebarFootProps) {
  const { t } = useTranslator();
  const { status, syncMessage } = props;
  return (
    <footer class="sidebar-foot">
      <span class="item-count">{t('workspace.itemCount', { count: props.itemCount })}</span>
      {status.action === null ? (
        <span class="sync-status" title={syncMessage ?? undefined}>
          {status.text}
        </span>
      ) : (
        <span class="sync-status">
          <button
            type="button"
            class="link-button"
            title={syncMessage ?? t(status.action === 'signin' ? 'sync.signInToSync' : 'sync.tryAgain')}
            onClick={status.action === 'signin' ? props.onSignIn : props.onSync}
          >
            {status.text}
          </button>
          {status.action === 'retry' && <span class="sync-retry">{t('sync.tryAgain')}</span>}
        </span>
      )}
    </footer>
  );
}
