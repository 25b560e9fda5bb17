import { useEffect, useState } from 'preact/hooks';

import { storageClearedMessage, storageRowValue, type StorageAmount, type StorageKind } from '../../content';
import { useTranslator } from '../../i18n';
import { errorText } from '../controls';

// The offline store's three caches: how much each holds, and clearing one after an inline confirmation.

type CacheKind = StorageKind;
type CacheSize = StorageAmount;

export const CACHE_KINDS: readonly CacheKind[] = ['notes', 'previews', 'files'];

/** The repository operations the pane uses. */
export interface StorageRepository {
  getDownloadedContentStats(): Promise<{ nodeCount: number; bytes: number }>;
  clearDownloadedContent(): Promise<{ nodeCount: number; bytes: number }>;
  getGalleryThumbnailCacheStats(): Promise<{ thumbnailCount: number; bytes: number }>;
  clearGalleryThumbnailCache(): Promise<{ thumbnailCount: number; bytes: number }>;
  getCachedAttachmentStats(): Promise<{ fileCount: number; bytes: number }>;
  clearCachedAttachments(): Promise<{ fileCount: number; bytes: number }>;
}

export async function readCacheSize(repository: StorageRepository, kind: CacheKind): Promise<CacheSize> {
  switch (kind) {
    case 'notes': {
      const stats = await repository.getDownloadedContentStats();
      return { count: stats.nodeCount, bytes: stats.bytes };
    }
    case 'previews': {
      const stats = await repository.getGalleryThumbnailCacheStats();
      return { count: stats.thumbnailCount, bytes: stats.bytes };
    }
    case 'files': {
      const stats = await repository.getCachedAttachmentStats();
      return { count: stats.fileCount, bytes: stats.bytes };
    }
  }
}

export async function clearCache(repository: StorageRepository, kind: CacheKind): Promise<CacheSize> {
  switch (kind) {
    case 'notes': {
      const removed = await repository.clearDownloadedContent();
      return { count: removed.nodeCount, bytes: removed.bytes };
    }
    case 'previews': {
      const removed = await repository.clearGalleryThumbnailCache();
      return { count: removed.thumbnailCount, bytes: removed.bytes };
    }
    case 'files': {
      const removed = await repository.clearCachedAttachments();
      return { count: removed.fileCount, bytes: removed.bytes };
    }
  }
}

type Sizes = Readonly<Record<CacheKind, CacheSize>>;

export interface StoragePaneProps {
  readonly open: boolean;
  readonly repository: StorageRepository | null;
  /** The dialog-level error line. */
  readonly onError: (message: string | null) => void;
}

export function StoragePane({ open, repository, onError }: StoragePaneProps) {
  const { t } = useTranslator();
  const [sizes, setSizes] = useState<Sizes | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [confirming, setConfirming] = useState<CacheKind | null>(null);
  const [clearing, setClearing] = useState<CacheKind | null>(null);
  const [status, setStatus] = useState<string | null>(null);

  const readSizes = async (from: StorageRepository) => {
    try {
      const [notes, previews, files] = await Promise.all([
        readCacheSize(from, 'notes'),
        readCacheSize(from, 'previews'),
        readCacheSize(from, 'files'),
      ]);
      setSizes({ notes, previews, files });
      setReadFailed(false);
    } catch {
      setReadFailed(true);
    }
  };

  useEffect(() => {
    if (!open || repository === null) return;
    setSizes(null);
    setConfirming(null);
    setStatus(null);
    setReadFailed(false);
    void readSizes(repository);
  }, [open, repository]);

  if (repository === null) {
    return (
      <>
        <h3 class="settings-pane__title">{t('storage.title')}</h3>
        <p class="settings-pane__description">{t('storage.locked')}</p>
      </>
    );
  }

  const clear = async (kind: CacheKind) => {
    setClearing(kind);
    setConfirming(null);
    setStatus(null);
    onError(null);
    try {
      const removed = await clearCache(repository, kind);
      setStatus(storageClearedMessage(kind, removed));
      await readSizes(repository);
    } catch (failure) {
      onError(errorText(failure, t('storage.clearFailed')));
    } finally {
      setClearing(null);
    }
  };

  const describe = (kind: CacheKind): string => {
    const size = sizes?.[kind];
    if (confirming === kind) return t(`storage.rows.${kind}.confirm`);
    if (size !== undefined) return storageRowValue(kind, size);
    return readFailed ? t('storage.sizeUnavailable') : t('storage.checking');
  };

  return (
    <>
      <h3 class="settings-pane__title">{t('storage.title')}</h3>
      <p class="settings-pane__description">{t('storage.description')}</p>
      <div class="settings-group">
        {CACHE_KINDS.map((kind) => {
          const size = sizes?.[kind];
          const cannotClear = clearing !== null || size === undefined || size.count === 0;
          return (
            <div class={`settings-row settings-storage settings-storage--${kind}`} key={kind}>
              <div class="settings-row__text">
                <div class="settings-row__label">{t(`storage.rows.${kind}.label`)}</div>
                <div class="settings-row__description">{describe(kind)}</div>
              </div>
              <div class="settings-row__control">
                {confirming === kind ? (
                  <>
                    <button type="button" class="settings-button" onClick={() => setConfirming(null)}>
                      {t('dialogs.cancel')}
                    </button>
                    <button
                      type="button"
                      class="settings-button settings-button--danger"
                      onClick={() => void clear(kind)}
                    >
                      {t('storage.clear')}
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    class="settings-button"
                    disabled={cannotClear}
                    onClick={() => setConfirming(kind)}
                  >
                    {clearing === kind ? t('storage.clearing') : t('storage.clearEllipsis')}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
      {status !== null && (
        <p class="settings-status" role="status">
          {status}
        </p>
      )}
    </>
  );
}
