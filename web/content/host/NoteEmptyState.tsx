import { useTranslator } from '../../i18n';
import { FileIcon } from '../../ui';
import './note-host.css';

/** The content pane while no note is open. */
export function NoteEmptyState() {
  const { t } = useTranslator();
  return (
    <section class="note-host is-empty">
      <FileIcon size={34} aria-hidden="true" />
      <h2>{t('note.emptyTitle')}</h2>
      <p>{t('note.emptyBody')}</p>
    </section>
  );
}
