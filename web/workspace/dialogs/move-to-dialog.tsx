import { useEffect, useMemo, useState } from 'preact/hooks';

import { FormError, messageOf, ModalDialog } from '../../ui';
import { useTranslator } from '../../i18n';
import type { Forest, TreeItem } from '../tree/tree';
import '../sharing/sharing.css';

export interface MoveOption {
  readonly id: string | null;
  readonly name: string;
  readonly depth: number;
}

/** The top level, then every folder depth first, leaving out the moved node and everything below it. */
export function moveOptions(forest: Forest, movedId: string, rootName: string, untitled: string): MoveOption[] {
  const options: MoveOption[] = [{ id: null, name: rootName, depth: 0 }];
  const visit = (items: readonly TreeItem[], depth: number) => {
    for (const item of items) {
      if (item.kind !== 'folder' || item.id === movedId) continue;
      options.push({ id: item.id, name: item.name === '' ? untitled : item.name, depth });
      visit(item.children, depth + 1);
    }
  };
  visit(forest, 1);
  return options;
}

export interface MoveToDialogProps {
  readonly open: boolean;
  readonly forest: Forest;
  readonly node: TreeItem | null;
  readonly onCancel: () => void;
  readonly onMove: (destinationId: string | null) => Promise<void>;
}

export function MoveToDialog({ open, forest, node, onCancel, onMove }: MoveToDialogProps) {
  const { t, language } = useTranslator();
  const [selected, setSelected] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const options = useMemo(
    () => (node === null ? [] : moveOptions(forest, node.id, t('dialogs.move.root'), t('dialogs.untitled'))),
    [forest, node, language],
  );
  // Each opening starts from the node's current parent. A tree rebuild while the dialog is open (a sync finishing)
  // hands over a new record for the same node: the user's choice stays unless that folder is no longer offered.
  const nodeId = node?.id ?? null;
  useEffect(() => {
    if (!open || node === null) return;
    setSelected(node.parentId);
    setBusy(false);
    setError(null);
  }, [open, nodeId]);
  useEffect(() => {
    if (open && node !== null && !options.some((option) => option.id === selected)) setSelected(node.parentId);
  }, [options]);

  if (node === null) return null;
  const unchanged = selected === node.parentId;
  const move = async () => {
    if (busy || unchanged) return;
    setBusy(true);
    setError(null);
    try {
      await onMove(selected);
    } catch (failure) {
      setError(messageOf(failure) ?? t('dialogs.move.failed'));
    }
    setBusy(false);
  };

  return (
    <ModalDialog open={open} onClose={onCancel} labelledBy="move-to-title" role="dialog" containFocus>
      <h2 id="move-to-title">
        {t('dialogs.move.title', { name: node.name === '' ? t('dialogs.untitled') : node.name })}
      </h2>
      <div class="move-options" role="radiogroup" aria-label={t('dialogs.move.destination')}>
        {options.map((option) => (
          <button
            key={option.id ?? ''}
            type="button"
            class={`move-option${option.id === selected ? ' is-pressed' : ''}`}
            aria-pressed={option.id === selected}
            style={{ paddingLeft: 12 + 16 * option.depth }}
            onClick={() => setSelected(option.id)}
          >
            {option.name}
          </button>
        ))}
      </div>
      <FormError message={error} />
      <div class="confirm-actions">
        <button type="button" class="btn-secondary" disabled={busy} onClick={onCancel}>
          {t('dialogs.cancel')}
        </button>
        <button type="button" class="btn-primary" disabled={busy || unchanged} onClick={() => void move()}>
          {t(busy ? 'dialogs.move.moving' : 'dialogs.move.move')}
        </button>
      </div>
    </ModalDialog>
  );
}
