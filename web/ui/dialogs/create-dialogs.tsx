import { useLayoutEffect, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { NameDialog } from './NameDialog';

export type NoteType = 'rich_text' | 'plain_text' | 'gallery' | 'todo';

const NOTE_TYPES: ReadonlyArray<[NoteType, string]> = [
  ['rich_text', 'dialogs.newNote.types.richText'],
  ['plain_text', 'dialogs.newNote.types.plainText'],
  ['gallery', 'dialogs.newNote.types.gallery'],
  ['todo', 'dialogs.newNote.types.todo'],
];

export interface NewNoteDialogProps {
  readonly open: boolean;
  readonly onCancel: () => void;
  readonly onCreate: (name: string, type: NoteType) => Promise<void>;
}

export function NewNoteDialog({ open, onCancel, onCreate }: NewNoteDialogProps) {
  const { t } = useTranslator();
  const [type, setType] = useState<NoteType>('rich_text');
  // Before the dialog is drawn: it never shows (or takes) the type chosen the time before.
  useLayoutEffect(() => {
    if (open) setType('rich_text');
  }, [open]);
  return (
    <NameDialog
      open={open}
      headingId="new-note-title"
      heading={t('dialogs.newNote.title')}
      initialName={t('dialogs.newNote.defaultName')}
      nameLabel={t('dialogs.newNote.nameAria')}
      submitLabel={t('dialogs.create')}
      busyLabel={t('dialogs.creating')}
      failedText={t('dialogs.newNote.failed')}
      onCancel={onCancel}
      onSubmit={(name) => onCreate(name, type)}
    >
      <div class="note-type-group" role="radiogroup" aria-label={t('dialogs.newNote.typeAria')}>
        {NOTE_TYPES.map(([value, key]) => (
          <button
            key={value}
            type="button"
            class={`note-type${type === value ? ' is-pressed' : ''}`}
            aria-pressed={type === value}
            onClick={() => setType(value)}
          >
            {t(key)}
          </button>
        ))}
      </div>
    </NameDialog>
  );
}

export interface NewFolderDialogProps {
  readonly open: boolean;
  readonly onCancel: () => void;
  readonly onCreate: (name: string) => Promise<void>;
}

export function NewFolderDialog({ open, onCancel, onCreate }: NewFolderDialogProps) {
  const { t } = useTranslator();
  return (
    <NameDialog
      open={open}
      headingId="new-folder-title"
      heading={t('dialogs.newFolder.title')}
      initialName={t('dialogs.newFolder.defaultName')}
      nameLabel={t('dialogs.newFolder.nameAria')}
      submitLabel={t('dialogs.create')}
      busyLabel={t('dialogs.creating')}
      failedText={t('dialogs.newFolder.failed')}
      onCancel={onCancel}
      onSubmit={onCreate}
    />
  );
}

/** The repository's creation request for each kind of node. */
export function creationRequest(name: string, type: NoteType | 'folder', parentId: string | null) {
  const schemas = {
    rich_text: 'qm.richtext.v3',
    plain_text: 'qm.plaintext.v1',
    gallery: 'qm.gallery.v1',
    todo: 'qm.todo.v1',
    folder: 'qm.folder.v1',
  } as const;
  const content = type === 'gallery' ? { items: [], viewMode: 'grid' } : type === 'todo' ? { tasks: [] } : undefined;
  return {
    label: name,
    metadata: { type, schema: schemas[type] },
    parentNodeId: parentId,
    ...(content === undefined ? {} : { content }),
  };
}
