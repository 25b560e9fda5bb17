// The editor of plain-text notes: one multi-line field in the monospace font.
import { useTranslator } from '../../i18n';

export interface PlainTextEditorProps {
  text: string;
  editable: boolean;
  /** The whole new text after each change. */
  onChange: (text: string) => void;
}

export function PlainTextEditor({ text, editable, onChange }: PlainTextEditorProps) {
  const { t } = useTranslator();
  return (
    <textarea
      class={editable ? 'plaintext editor' : 'plaintext editor readonly'}
      value={text}
      readOnly={!editable}
      spellcheck={editable}
      aria-label={t('note.contentLabel')}
      onInput={(event) => onChange(event.currentTarget.value)}
    />
  );
}
