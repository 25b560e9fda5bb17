import { useEffect, useState } from 'preact/hooks';

import { ModalDialog } from '../../ui';
import { useTranslator } from '../../i18n';
import { defaultDirection, type SortDirection, type SortKey, type SortOptions } from './plan-sort';

export interface SortContentsDialogProps {
  readonly open: boolean;
  /** The folder's name; empty for the top level. */
  readonly folderName: string;
  /** The folder was received from another user: its order changes for everyone. */
  readonly shared: boolean;
  readonly onCancel: () => void;
  readonly onSort: (options: SortOptions) => Promise<void>;
}

const KEYS: ReadonlyArray<[SortKey, string]> = [
  ['name', 'sort.keys.name'],
  ['updatedAt', 'sort.keys.updatedAt'],
  ['createdAt', 'sort.keys.createdAt'],
];

export function SortContentsDialog({ open, folderName, shared, onCancel, onSort }: SortContentsDialogProps) {
  const { t } = useTranslator();
  const [key, setKey] = useState<SortKey>('name');
  const [direction, setDirection] = useState<SortDirection>('asc');
  const [foldersFirst, setFoldersFirst] = useState(true);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setKey('name');
    setDirection('asc');
    setFoldersFirst(true);
    setBusy(false);
  }, [open, folderName]);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      await onSort({ key, direction, foldersFirst });
      onCancel();
    } catch {
      // The workspace shows the failure on its error line; the dialog stays open to try again.
    }
    setBusy(false);
  };

  const byName = key === 'name';
  return (
    <ModalDialog
      open={open}
      onClose={() => !busy && onCancel()}
      labelledBy="sort-contents-title"
      role="dialog"
      containFocus
    >
      <form class="sort-form" onSubmit={(event) => void submit(event)}>
        <h2 id="sort-contents-title">{t('sort.title')}</h2>
        <p>{folderName !== '' ? t('sort.descriptionFolder', { name: folderName }) : t('sort.descriptionRoot')}</p>
        <label class="sort-field">
          <span>{t('sort.sortBy')}</span>
          <select
            value={key}
            onChange={(event) => {
              const chosen = event.currentTarget.value;
              const next = KEYS.find(([option]) => option === chosen)?.[0];
              if (next === undefined) return;
              setKey(next);
              setDirection(defaultDirection(next));
            }}
          >
            {KEYS.map(([value, label]) => (
              <option key={value} value={value}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
        <div class="sort-field">
          <span>{t('sort.direction')}</span>
          <div class="share-toggle" role="group" aria-label={t('sort.direction')}>
            {(['asc', 'desc'] as const).map((value) => (
              <button
                key={value}
                type="button"
                class={`share-toggle-button${direction === value ? ' is-pressed' : ''}`}
                aria-pressed={direction === value}
                onClick={() => setDirection(value)}
              >
                {t(
                  value === 'asc'
                    ? byName
                      ? 'sort.aToZ'
                      : 'sort.oldestFirst'
                    : byName
                      ? 'sort.zToA'
                      : 'sort.newestFirst',
                )}
              </button>
            ))}
          </div>
        </div>
        <label class="share-check sort-folders-first">
          <input
            type="checkbox"
            checked={foldersFirst}
            onChange={(event) => setFoldersFirst(event.currentTarget.checked)}
          />
          <span>
            {t('sort.foldersFirst')}
            <small>{t('sort.foldersFirstDescription')}</small>
          </span>
        </label>
        {shared && <p class="sort-warning">{t('sort.sharedWarning')}</p>}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" disabled={busy} onClick={onCancel}>
            {t('dialogs.cancel')}
          </button>
          <button type="submit" class="btn-primary" disabled={busy}>
            {t(busy ? 'sort.sorting' : 'sort.sort')}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
