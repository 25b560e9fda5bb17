import { useTranslator } from '../../i18n';

export interface SidebarLinesProps {
  readonly errorLine: string | null;
  readonly noticeLine: string | null;
  readonly onDismissError: () => void;
  readonly onDismissNotice: () => void;
}

/** The workspace's error, or else its notice, each with a way to dismiss it. */
export function SidebarLines(props: SidebarLinesProps) {
  const { t } = useTranslator();
  if (props.errorLine !== null)
    return (
      <div class="sidebar-line is-error" role="alert">
        <span>{props.errorLine}</span>
        <button type="button" class="link-button" onClick={props.onDismissError}>
          {t('workspace.dismiss')}
        </button>
      </div>
    );
  if (props.noticeLine === null) return null;
  return (
    <div class="sidebar-line" role="status">
      <span>{props.noticeLine}</span>
      <button type="button" class="link-button" onClick={props.onDismissNotice}>
        {t('workspace.dismiss')}
      </button>
    </div>
  );
}
