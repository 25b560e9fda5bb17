import type { Ref } from 'preact';

import { SearchIcon } from '../../ui';
import { useTranslator } from '../../i18n';

export interface SidebarSearchProps {
  readonly query: string;
  readonly disabled: boolean;
  /** The number of matches, shown while a search runs. */
  readonly matches: number;
  readonly field: Ref<HTMLInputElement>;
  readonly onQuery: (query: string) => void;
}

/** The search field over the tree, its clear button and the count of what it found. */
export function SidebarSearch(props: SidebarSearchProps) {
  const { t } = useTranslator();
  const searching = props.query.trim() !== '';
  return (
    <>
      <div class="sidebar-search">
        <SearchIcon size={14} aria-hidden="true" />
        <input
          ref={props.field}
          type="search"
          value={props.query}
          placeholder={t('workspace.search.placeholder')}
          aria-label={t('workspace.search.aria')}
          disabled={props.disabled}
          onInput={(event) => props.onQuery(event.currentTarget.value)}
        />
        {searching && (
          <button
            type="button"
            class="link-button"
            aria-label={t('workspace.search.clearAria')}
            onClick={() => props.onQuery('')}
          >
            {t('workspace.search.clear')}
          </button>
        )}
      </div>
      {searching && <p class="search-scope">{t('workspace.search.scope', { count: props.matches })}</p>}
    </>
  );
}
