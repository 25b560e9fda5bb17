import { LogoMark, ProgressIndicator, SearchIcon, WarningIcon } from '../../ui';
import { useTranslator } from '../../i18n';
import type { ListContent } from '../sidebar-list';

export interface ListPlaceholderProps {
  readonly content: Exclude<ListContent, 'rows'>;
  /** The tree's load failure. */
  readonly message: string;
  readonly canCreate: boolean;
  readonly onRetry: () => void;
  readonly onSignIn: () => void;
  readonly onClearSearch: () => void;
  readonly onNewNote: () => void;
}

/** What the list says where it has no rows to show. */
export function ListPlaceholder(props: ListPlaceholderProps) {
  const { t } = useTranslator();
  switch (props.content) {
    case 'loading':
      return <ProgressIndicator label={t('tree.loading.fetching')} />;
    case 'downloading':
      return <ProgressIndicator label={t('tree.loading.downloading')} />;
    case 'error':
      return (
        <div class="tree-state">
          <WarningIcon size={22} />
          <h3>{t('tree.error.title')}</h3>
          <p>{props.message}</p>
          <button type="button" class="btn-secondary" onClick={props.onRetry}>
            {t('tree.error.tryAgain')}
          </button>
        </div>
      );
    case 'signed-out':
      return (
        <div class="tree-state">
          <LogoMark size={34} />
          <h3>{t('tree.empty.signedOutTitle')}</h3>
          <p>{t('tree.empty.signedOutBody')}</p>
          <button type="button" class="btn-primary" onClick={props.onSignIn}>
            {t('tree.empty.signIn')}
          </button>
        </div>
      );
    case 'empty-tree':
      return (
        <div class="tree-state">
          <LogoMark size={34} />
          <h3>{t('tree.empty.treeTitle')}</h3>
          <p>{t('tree.empty.treeBody')}</p>
        </div>
      );
    case 'no-match':
      return (
        <div class="tree-state">
          <SearchIcon size={22} />
          <h3>{t('tree.empty.noMatchTitle')}</h3>
          <p>{t('tree.empty.noMatchBody')}</p>
          <button type="button" class="btn-secondary" onClick={props.onClearSearch}>
            {t('tree.empty.clearSearch')}
          </button>
        </div>
      );
    case 'empty-folder':
      return (
        <div class="tree-state">
          <h3>{t('tree.empty.folderTitle')}</h3>
          <button type="button" class="btn-secondary" disabled={!props.canCreate} onClick={props.onNewNote}>
            {t('tree.empty.newNote')}
          </button>
        </div>
      );
  }
}
