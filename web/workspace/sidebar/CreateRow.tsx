import { FolderPlusIcon, PeopleIcon, PlusIcon } from '../../ui';
import { shortcutLabel, useTranslator } from '../../i18n';

export interface CreateRowProps {
  readonly canCreate: boolean;
  /** Where a new item goes, as the buttons' titles name it. */
  readonly place: string;
  readonly signedIn: boolean;
  readonly pendingShares: number;
  readonly onNew: (kind: 'new-note' | 'new-folder') => void;
  readonly onPendingShares: () => void;
}

/** New note, new folder, and the shares waiting for an answer. */
export function CreateRow(props: CreateRowProps) {
  const { t } = useTranslator();
  const { canCreate, place, pendingShares } = props;
  return (
    <div class="create-row">
      <button
        type="button"
        class="create-button"
        disabled={!canCreate}
        aria-label={t('contextMenu.newNote')}
        title={t('newNode.noteTitle', { place, shortcut: shortcutLabel('Ctrl+N', t) })}
        onClick={() => props.onNew('new-note')}
      >
        <PlusIcon />
        <span>{t('contextMenu.newNote')}</span>
      </button>
      <button
        type="button"
        class="create-button"
        disabled={!canCreate}
        aria-label={t('contextMenu.newFolder')}
        title={t('newNode.folderTitle', { place, shortcut: shortcutLabel('Ctrl+Shift+N', t) })}
        onClick={() => props.onNew('new-folder')}
      >
        <FolderPlusIcon />
        <span>{t('contextMenu.newFolder')}</span>
      </button>
      <button
        type="button"
        class="create-button is-compact"
        disabled={!props.signedIn}
        aria-label={pendingShares > 0 ? `${t('newNode.shared')} (${pendingShares})` : t('newNode.shared')}
        title={t(props.signedIn ? 'newNode.pendingShares' : 'newNode.signInToSeeShares')}
        onClick={props.onPendingShares}
      >
        <PeopleIcon />
        {pendingShares > 0 && <span class="count-badge">{pendingShares}</span>}
      </button>
    </div>
  );
}
