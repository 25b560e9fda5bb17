import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';

import { isJsonObject } from '../../client';
import { useTranslator } from '../../i18n';
import { ChevronIcon, ClockIcon, FolderIcon, nodeTypeIcon, StarIcon } from '../../ui';
import { findTreeItem, type Forest, safeLocalStorage, type TreeItem } from '../tree/tree';

export const QUICK_ACCESS_OPEN_KEY = 'quillmark.mac.quickAccessOpen';
export const RECENT_SHOWN = 8;

export interface SectionsOpen {
  readonly favorites: boolean;
  readonly recent: boolean;
}

const DEFAULT_OPEN: SectionsOpen = { favorites: true, recent: false };

export function loadSectionsOpen(storage: Storage | null): SectionsOpen {
  try {
    const stored: unknown = JSON.parse(storage?.getItem(QUICK_ACCESS_OPEN_KEY) ?? 'null');
    if (!isJsonObject(stored)) return DEFAULT_OPEN;
    return { favorites: stored['favorites'] !== false, recent: stored['recent'] === true };
  } catch {
    return DEFAULT_OPEN;
  }
}

function saveSectionsOpen(storage: Storage | null, open: SectionsOpen): void {
  try {
    storage?.setItem(QUICK_ACCESS_OPEN_KEY, JSON.stringify(open));
  } catch {
    // The sections open as before on the next start.
  }
}

export function favoriteEntries(forest: Forest, favoriteIds: readonly string[]): TreeItem[] {
  return favoriteIds.map((id) => findTreeItem(forest, id)).filter((item): item is TreeItem => item !== null);
}

export function recentEntries(forest: Forest, recentIds: readonly string[]): TreeItem[] {
  return recentIds
    .map((id) => findTreeItem(forest, id))
    .filter((item): item is TreeItem => item !== null && item.kind === 'note')
    .slice(0, RECENT_SHOWN);
}

export interface QuickAccessProps {
  readonly forest: Forest;
  readonly favoriteIds: readonly string[];
  readonly recentIds: readonly string[];
  readonly selectedId: string | null;
  readonly onOpen: (item: TreeItem) => void;
  readonly onContextMenu: (item: TreeItem, x: number, y: number) => void;
  readonly storage?: Storage | null;
}

export function QuickAccess(props: QuickAccessProps) {
  const { t } = useTranslator();
  const storage = props.storage === undefined ? safeLocalStorage() : props.storage;
  const [open, setOpen] = useState(() => loadSectionsOpen(storage));
  useEffect(() => saveSectionsOpen(storage, open), [open]);

  const favorites = favoriteEntries(props.forest, props.favoriteIds);
  const recent = recentEntries(props.forest, props.recentIds);
  if (favorites.length === 0 && recent.length === 0) return null;

  const section = (key: keyof SectionsOpen, label: string, icon: ComponentChildren, items: TreeItem[]) =>
    items.length === 0 ? null : (
      <div class="quick-access-section">
        <button
          type="button"
          class="quick-access-heading"
          aria-expanded={open[key]}
          onClick={() => setOpen({ ...open, [key]: !open[key] })}
        >
          <ChevronIcon size={10} class={`quick-access-chevron${open[key] ? ' is-open' : ''}`} aria-hidden="true" />
          {icon}
          <span>{label}</span>
        </button>
        {open[key] && (
          <ul class="quick-access-list" aria-label={label}>
            {items.map((item) => (
              <li key={item.id}>
                <button
                  type="button"
                  class={`quick-access-row${item.id === props.selectedId ? ' is-selected' : ''}`}
                  aria-current={item.id === props.selectedId ? 'true' : undefined}
                  title={item.name}
                  onClick={(event) => {
                    if (event.button === 0) props.onOpen(item);
                  }}
                  onContextMenu={(event) => {
                    event.preventDefault();
                    event.stopPropagation();
                    props.onContextMenu(item, event.clientX, event.clientY);
                  }}
                >
                  {item.kind === 'folder' ? <FolderIcon size={15} /> : nodeTypeIcon(item.contentType, 15)}
                  <span class="quick-access-name">{item.name === '' ? t('tree.untitled') : item.name}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    );

  return (
    <nav class="quick-access" aria-label={t('quickAccess.aria')}>
      {section('favorites', t('quickAccess.favorites'), <StarIcon filled size={12} />, favorites)}
      {section('recent', t('quickAccess.recent'), <ClockIcon size={12} />, recent)}
    </nav>
  );
}
