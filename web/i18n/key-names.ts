import type { Translate } from './use-translator';

// Key names in the interface language, for every shortcut the screens show: the one table of them is the "keys"
// group of the texts.

const NAMED_KEYS: Readonly<Record<string, string>> = {
  control: 'keys.ctrl',
  ctrl: 'keys.ctrl',
  cmdorctrl: 'keys.ctrl',
  alt: 'keys.alt',
  shift: 'keys.shift',
  super: 'keys.super',
  space: 'keys.space',
  enter: 'keys.enter',
  arrowup: 'keys.up',
  up: 'keys.up',
  escape: 'keys.escape',
};

// The key's own character: "KeyN" and "Digit1" are the codes the preferences store; "Return" is drawn as ↩.
function keyText(part: string, t: Translate): string {
  const named = NAMED_KEYS[part.toLowerCase()];
  if (named !== undefined) return t(named);
  if (part === 'Return') return '↩';
  const code = /^(?:Key|Digit)(.)$/.exec(part)?.[1];
  return (code ?? part).length === 1 ? (code ?? part).toUpperCase() : (code ?? part);
}

/**
 * A shortcut as the interface language writes it: "Control+Alt+KeyN" (the preferences' form) or "Ctrl+Shift+N"
 * (the menus' form) becomes "Strg+Alt+N" and "Strg+Umschalt+N" in German. A "+" key itself is kept ("Ctrl++").
 */
export function shortcutLabel(shortcut: string, t: Translate): string {
  const parts = shortcut.endsWith('++') ? [...shortcut.slice(0, -2).split('+'), '+'] : shortcut.split('+');
  return parts.map((part) => keyText(part, t)).join('+');
}
