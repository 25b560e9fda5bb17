import { BrowseViewIcon, LogoMark, MoonIcon, OutlineViewIcon, SignOutIcon, SunIcon, SyncIcon } from '../../ui';
import { shortcutLabel, useTranslator } from '../../i18n';
import type { NavigationView } from '../tree/tree';

export interface SidebarHeadProps {
  readonly view: NavigationView;
  readonly dark: boolean;
  readonly signedIn: boolean;
  readonly syncing: boolean;
  /** The sync button waits while the tree loads. */
  readonly loading: boolean;
  readonly onView: (view: NavigationView) => void;
  readonly onTheme: (theme: 'light' | 'dark') => void;
  readonly onSync: () => void;
  readonly onSignOut: () => void;
}

const VIEWS = [
  ['outline', 'workspace.viewOutline', 'Ctrl+1', OutlineViewIcon],
  ['browse', 'workspace.viewBrowse', 'Ctrl+2', BrowseViewIcon],
] as const;

/** The wordmark with the view toggle, the appearance, sync and sign-out buttons. */
export function SidebarHead(props: SidebarHeadProps) {
  const { t } = useTranslator();
  const { dark, signedIn, syncing } = props;
  return (
    <header class="sidebar-head">
      <span class="wordmark">
        <LogoMark size={18} aria-hidden="true" />
        Quillmark
      </span>
      <div class="sidebar-actions">
        <div class="view-toggle" role="radiogroup" aria-label={t('workspace.viewToggleAria')}>
          {VIEWS.map(([view, label, shortcut, Icon]) => (
            <button
              key={view}
              type="button"
              role="radio"
              class="icon-button"
              aria-checked={props.view === view}
              aria-label={t(label)}
              title={t('workspace.viewAsTitle', { view: t(label), shortcut: shortcutLabel(shortcut, t) })}
              onClick={() => props.onView(view)}
            >
              <Icon />
            </button>
          ))}
        </div>
        <button
          type="button"
          class="icon-button"
          title={t(dark ? 'workspace.appearanceToLight' : 'workspace.appearanceToDark')}
          aria-label={t(dark ? 'workspace.appearanceToLight' : 'workspace.appearanceToDark')}
          onClick={() => props.onTheme(dark ? 'light' : 'dark')}
        >
          {dark ? <SunIcon /> : <MoonIcon />}
        </button>
        <button
          type="button"
          class={`icon-button${syncing ? ' is-spinning' : ''}`}
          disabled={syncing || props.loading}
          title={t(signedIn ? 'sync.syncNow' : 'sync.signInToSync')}
          aria-label={syncing ? t('sync.syncingAria') : t(signedIn ? 'sync.syncNow' : 'sync.signInToSync')}
          onClick={props.onSync}
        >
          <SyncIcon />
        </button>
        <button
          type="button"
          class="icon-button"
          title={t('workspace.signOut')}
          aria-label={t('workspace.signOut')}
          onClick={props.onSignOut}
        >
          <SignOutIcon />
        </button>
      </div>
    </header>
  );
}
