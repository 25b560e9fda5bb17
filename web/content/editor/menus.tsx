// The pieces the toolbar and the table bar share: buttons with a label as name and tooltip, menus opened in the
// anchored popover, and the colour palettes.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { AnchoredPopover } from '../../ui';
import { chosenEntry, colorLabelKey, type PaletteEntry } from './palettes';

// A press on a bar keeps the focus (and the selection) in the editor.
export const keepEditorFocus = (event: MouseEvent) => event.preventDefault();

export interface ToolButtonProps {
  label: string;
  onClick: () => void;
  /** A toggle announces whether it is pressed. */
  pressed?: boolean;
  /** A menu button announces its menu, and whether it is open. */
  menuOpen?: boolean;
  disabled?: boolean;
  className?: string;
  buttonRef?: (element: HTMLButtonElement | null) => void;
  children: ComponentChildren;
}

export function ToolButton({
  label,
  onClick,
  pressed,
  menuOpen,
  disabled,
  className,
  buttonRef,
  children,
}: ToolButtonProps) {
  const menu = menuOpen !== undefined;
  return (
    <button
      type="button"
      ref={buttonRef}
      class={`qm-tool${className ? ` ${className}` : ''}${pressed || menuOpen ? ' is-active' : ''}`}
      aria-label={label}
      title={label}
      aria-pressed={menu || pressed === undefined ? undefined : pressed}
      aria-haspopup={menu ? 'menu' : undefined}
      aria-expanded={menu ? menuOpen : undefined}
      disabled={disabled}
      onMouseDown={keepEditorFocus}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export interface MenuEntry {
  label: string;
  onChoose: () => void;
  checked?: boolean;
  disabled?: boolean;
  destructive?: boolean;
  /** A line before this entry. */
  separated?: boolean;
  icon?: ComponentChildren;
}

export function MenuPopover({
  anchor,
  label,
  onClose,
  children,
}: {
  anchor: HTMLElement | null;
  label: string;
  onClose: () => void;
  children: ComponentChildren;
}) {
  // The focus stays in the editor while a menu is open, so Escape is heard on the window.
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      latest.current();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);
  return (
    <AnchoredPopover anchor={anchor} onClose={onClose} ariaLabel={label} placement="below" className="qm-editor-menu">
      <div role="menu" aria-label={label} onMouseDown={keepEditorFocus}>
        {children}
      </div>
    </AnchoredPopover>
  );
}

export function MenuEntries({ entries }: { entries: readonly MenuEntry[] }) {
  return (
    <>
      {entries.map((entry) => (
        <>
          {entry.separated ? <div role="separator" class="qm-menu-separator" /> : null}
          <button
            type="button"
            role={entry.checked === undefined ? 'menuitem' : 'menuitemradio'}
            aria-checked={entry.checked}
            class={`qm-menu-item${entry.destructive ? ' is-destructive' : ''}${entry.checked ? ' is-checked' : ''}`}
            disabled={entry.disabled}
            onClick={entry.onChoose}
          >
            {entry.icon ? <span class="qm-menu-icon">{entry.icon}</span> : null}
            <span>{entry.label}</span>
          </button>
        </>
      ))}
    </>
  );
}

export type SwatchStyle = 'letter' | 'fill';

/** Swatches five to a row; the chosen one is pressed. */
export function Palette({
  entries,
  current,
  swatch,
  onChoose,
}: {
  entries: readonly PaletteEntry[];
  current: string | null;
  swatch: SwatchStyle;
  onChoose: (value: string | null) => void;
}) {
  const { t } = useTranslator();
  const chosen = chosenEntry(entries, current);
  const grid = useRef<HTMLDivElement>(null);
  return (
    <div class="qm-palette" ref={grid}>
      {entries.map((entry) => {
        const label = t(colorLabelKey(entry), { defaultValue: entry.label });
        const none = entry.value === null;
        return (
          <button
            type="button"
            role="menuitemradio"
            aria-checked={entry === chosen}
            aria-label={label}
            title={label}
            class={`qm-swatch qm-swatch-${swatch}${none ? ' is-none' : ''}${entry === chosen ? ' is-chosen' : ''}`}
            style={swatch === 'fill' && !none ? { backgroundColor: entry.value } : undefined}
            onClick={() => onChoose(entry.value)}
          >
            {swatch === 'letter' ? <span style={none ? undefined : { color: entry.value }}>A</span> : null}
          </button>
        );
      })}
    </div>
  );
}
