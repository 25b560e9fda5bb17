// @vitest-environment node
// Every text the screens draw on a background of the token sheet stays readable in both themes: WCAG AA, 4.5:1
// for body text and 3:1 for large text, icons, bars and focus rings. The ratios are computed from the real sheet,
// so a token changed in main.css is checked the moment it changes.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const TOKEN_SHEET = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'main.css'), 'utf8');

type Rgba = readonly [number, number, number, number];
type Tokens = Readonly<Record<string, string>>;

function declarations(selector: string): Record<string, string> {
  const start = TOKEN_SHEET.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`the token sheet has no block ${selector}`);
  const body = TOKEN_SHEET.slice(start, TOKEN_SHEET.indexOf('\n}', start));
  const found: Record<string, string> = {};
  for (const [, name, value] of body.matchAll(/--qm-([\w-]+):\s*([^;]+);/g)) {
    if (name !== undefined && value !== undefined) found[name] = value.trim();
  }
  return found;
}

const LIGHT: Tokens = declarations(':root');
const THEMES: ReadonlyArray<readonly [string, Tokens]> = [
  ['light', LIGHT],
  ['dark', { ...LIGHT, ...declarations(":root[data-theme='dark']") }],
];

function parseColour(text: string): Rgba {
  const hex = /^#([0-9a-f]{3,8})$/i.exec(text)?.[1];
  if (hex !== undefined) {
    const digits = hex.length <= 4 ? [...hex].map((digit) => digit + digit).join('') : hex;
    const channel = (index: number) => parseInt(digits.slice(index * 2, index * 2 + 2), 16);
    return [channel(0), channel(1), channel(2), digits.length === 8 ? channel(3) / 255 : 1];
  }
  const rgb = /^rgb\((\d+) (\d+) (\d+)(?: \/ ([\d.]+))?\)$/.exec(text);
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
  throw new Error(`not a colour the test reads: ${text}`);
}

function token(tokens: Tokens, name: string): Rgba {
  const value = tokens[name];
  if (value === undefined) throw new Error(`the token sheet has no --qm-${name}`);
  return parseColour(value);
}

// A layer of a background: a token as it is, or a token at a share over what lies below (color-mix with transparent).
type Layer = string | readonly [string, number];

function over(top: Rgba, base: Rgba, share: number): Rgba {
  const alpha = top[3] * share;
  const mix = (i: 0 | 1 | 2) => top[i] * alpha + base[i] * (1 - alpha);
  return [mix(0), mix(1), mix(2), 1];
}

function composite(tokens: Tokens, layers: readonly Layer[]): Rgba {
  let colour: Rgba = [255, 255, 255, 1];
  for (const layer of layers) {
    const [name, share] = typeof layer === 'string' ? [layer, 1] : layer;
    colour = over(token(tokens, name), colour, share);
  }
  return colour;
}

function luminance([r, g, b]: Rgba): number {
  const linear = (value: number) => {
    const v = value / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

const BODY = 4.5;
const LARGE_OR_GRAPHIC = 3;

// The sidebar lets its tint over the window background show; every other pane is opaque.
const SIDEBAR: Layer[] = ['bg', 'sidebar-tint'];

// [what the screens draw, its colour token, the layers under it, the ratio it needs]
const USES: ReadonlyArray<readonly [string, string, readonly Layer[], number]> = [
  ['note text and headings on the window', 'text', ['bg'], BODY],
  ['dialog and field text on the surface', 'text', ['surface'], BODY],
  ['tree row names in the sidebar', 'text', SIDEBAR, BODY],
  ['hovered or quietly selected rows', 'text', [...SIDEBAR, 'surface-sunken'], BODY],
  ['meta lines and hints on the window', 'text-muted', ['bg'], BODY],
  ['dialog hints on the surface', 'text-muted', ['surface'], BODY],
  ['counts, folder paths and the share badge in the sidebar', 'text-muted', SIDEBAR, BODY],
  ['the same on a hovered or quietly selected row', 'text-muted', [...SIDEBAR, 'surface-sunken'], BODY],
  ['quick access headings and the sync line', 'text-muted', SIDEBAR, BODY],
  ['link buttons in the sidebar', 'accent', SIDEBAR, BODY],
  ['links in dialogs', 'accent', ['surface'], BODY],
  ['primary buttons, the selected row, highlighted menu items', 'accent-text', ['accent'], BODY],
  ['the selected row: folder path, counts, share badge', 'accent-text-muted', ['accent'], BODY],
  ['errors under fields in dialogs', 'danger', ['surface'], BODY],
  ['errors in the sidebar and on the window', 'danger', SIDEBAR, BODY],
  ['errors on a hovered row', 'danger', [...SIDEBAR, 'surface-sunken'], BODY],
  ['the sign-in error box', 'danger', ['surface', ['danger', 0.1]], BODY],
  ['destructive buttons and menu items', 'danger-text', ['danger'], BODY],
  ['icons in the sidebar', 'text-muted', SIDEBAR, LARGE_OR_GRAPHIC],
  ['the password strength bars', 'danger', ['surface-sunken'], LARGE_OR_GRAPHIC],
  ['the password strength bars', 'caution', ['surface-sunken'], LARGE_OR_GRAPHIC],
  ['the password strength bars', 'accent', ['surface-sunken'], LARGE_OR_GRAPHIC],
  ['focus rings on the window', 'focus-ring', ['bg'], LARGE_OR_GRAPHIC],
  ['focus rings on the surface', 'focus-ring', ['surface'], LARGE_OR_GRAPHIC],
  ['focus rings in the sidebar', 'focus-ring', SIDEBAR, LARGE_OR_GRAPHIC],
  ['focus rings on a quietly selected row', 'focus-ring', [...SIDEBAR, 'surface-sunken'], LARGE_OR_GRAPHIC],
  ['focus rings on the selected row and primary buttons', 'focus-ring-on-accent', ['accent'], LARGE_OR_GRAPHIC],
];

describe('contrast of the token sheet', () => {
  for (const [theme, tokens] of THEMES) {
    it.each(USES)(`${theme}: %s (%s)`, (_what, text, layers, needed) => {
      const ratio = contrast(token(tokens, text), composite(tokens, layers));
      expect(Math.round(ratio * 100) / 100).toBeGreaterThanOrEqual(needed);
    });
  }

  it('computes the ratios WCAG gives for known pairs', () => {
    const cases: ReadonlyArray<readonly [string, string, number]> = [
      ['#000000', '#ffffff', 21],
      ['#777777', '#ffffff', 4.48],
      ['#646a65', '#2f6b4f', 1.14],
      ['#ffffff', '#ffffff', 1],
    ];
    for (const [a, b, ratio] of cases) expect(contrast(parseColour(a), parseColour(b))).toBeCloseTo(ratio, 2);
  });

  it('reads colours the way the sheet writes them', () => {
    expect(parseColour('#c33')).toEqual([204, 51, 51, 1]);
    expect(parseColour('rgb(31 35 32 / 0.28)')).toEqual([31, 35, 32, 0.28]);
    expect(composite({ a: '#000000', b: 'rgb(255 255 255 / 0.5)' }, ['a', 'b'])[0]).toBeCloseTo(127.5, 5);
    expect(composite({ a: '#ffffff', b: '#000000' }, ['a', ['b', 0.1]])[0]).toBeCloseTo(229.5, 5);
  });
});
