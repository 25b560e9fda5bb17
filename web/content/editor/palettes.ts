// The colours offered for text, highlights and table cells. The first entry of each palette removes the colour.

export interface PaletteEntry {
  /** English name; the text key is "editor:colors.<label in lower case>". */
  readonly label: string;
  readonly value: string | null;
}

const entries = (list: ReadonlyArray<readonly [string, string | null]>): readonly PaletteEntry[] =>
  list.map(([label, value]) => ({ label, value }));

export const TEXT_COLORS = entries([
  ['Default', null],
  ['Gray', '#6b7280'],
  ['Brown', '#92400e'],
  ['Orange', '#ea580c'],
  ['Yellow', '#ca8a04'],
  ['Green', '#16a34a'],
  ['Blue', '#2563eb'],
  ['Purple', '#7c3aed'],
  ['Pink', '#db2777'],
  ['Red', '#dc2626'],
]);

export const HIGHLIGHT_COLORS = entries([
  ['None', null],
  ['Yellow', '#fef08a'],
  ['Green', '#bbf7d0'],
  ['Blue', '#bfdbfe'],
  ['Purple', '#e9d5ff'],
  ['Pink', '#fbcfe8'],
  ['Orange', '#fed7aa'],
  ['Gray', '#e5e7eb'],
  ['Red', '#fecaca'],
]);

export const CELL_BACKGROUNDS = entries([
  ['None', null],
  ['Yellow', '#fef9c3'],
  ['Green', '#dcfce7'],
  ['Blue', '#dbeafe'],
  ['Purple', '#f3e8ff'],
  ['Pink', '#fce7f3'],
  ['Orange', '#ffedd5'],
  ['Gray', '#f3f4f6'],
]);

export function colorLabelKey(entry: PaletteEntry): string {
  return `editor:colors.${entry.label.toLowerCase()}`;
}

/** The entry shown as chosen: the one whose value equals `current` without regard to case, else the first. */
export function chosenEntry(palette: readonly PaletteEntry[], current: string | null | undefined): PaletteEntry {
  const wanted = current?.toLowerCase();
  return palette.find((entry) => entry.value !== null && entry.value.toLowerCase() === wanted) ?? palette[0]!;
}

/**
 * A colour as the palettes write it: the page's style engine hands colours back as "rgb(r, g, b)", which would
 * no longer match a palette entry after a note is saved and opened again.
 */
export function normalizeCssColor(value: string | null | undefined): string | null {
  const text = value?.replace(/['"]+/g, '').trim();
  if (!text) return null;
  const rgb = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*1(?:\.0+)?\s*)?\)$/i.exec(text);
  if (rgb === null) return text;
  return `#${rgb
    .slice(1, 4)
    .map((part) => Math.min(255, Number(part)).toString(16).padStart(2, '0'))
    .join('')}`;
}

/** The value of one property in an element's style attribute, as written. */
export function styleProperty(element: HTMLElement, property: string): string | null {
  const pattern = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`, 'i');
  return pattern.exec(element.getAttribute('style') ?? '')?.[1]?.trim() ?? null;
}
