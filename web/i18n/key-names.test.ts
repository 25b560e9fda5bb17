// Shortcuts in the interface language: every key name from the one table of texts, in the four languages.

import { describe, expect, it } from 'vitest';

import type { Language } from './languages';
import { shortcutLabel } from './key-names';
import { createTranslator } from './translator';

const translate = (language: Language) => {
  const translator = createTranslator({ language });
  return (key: string) => translator.t(key);
};

// [shortcut as the code writes it, English, German, French, Spanish]
const SHORTCUTS: ReadonlyArray<readonly [string, string, string, string, string]> = [
  ['Ctrl+S', 'Ctrl+S', 'Strg+S', 'Ctrl+S', 'Ctrl+S'],
  ['CmdOrCtrl+Shift+N', 'Ctrl+Shift+N', 'Strg+Umschalt+N', 'Ctrl+Maj+N', 'Ctrl+Mayús+N'],
  ['Alt+CmdOrCtrl+R', 'Alt+Ctrl+R', 'Alt+Strg+R', 'Alt+Ctrl+R', 'Alt+Ctrl+R'],
  ['Control+Alt+KeyN', 'Ctrl+Alt+N', 'Strg+Alt+N', 'Ctrl+Alt+N', 'Ctrl+Alt+N'],
  ['Control+Alt+Space', 'Ctrl+Alt+Space', 'Strg+Alt+Leertaste', 'Ctrl+Alt+Espace', 'Ctrl+Alt+Espacio'],
  ['Alt+Super+KeyN', 'Alt+Super+N', 'Alt+Super+N', 'Alt+Super+N', 'Alt+Super+N'],
  ['Ctrl+1', 'Ctrl+1', 'Strg+1', 'Ctrl+1', 'Ctrl+1'],
  ['Control+Digit2', 'Ctrl+2', 'Strg+2', 'Ctrl+2', 'Ctrl+2'],
  ['Ctrl+Up', 'Ctrl+↑', 'Strg+↑', 'Ctrl+↑', 'Ctrl+↑'],
  ['Ctrl+Return', 'Ctrl+↩', 'Strg+↩', 'Ctrl+↩', 'Ctrl+↩'],
  ['Shift+Enter', 'Shift+Enter', 'Umschalt+Eingabe', 'Maj+Entrée', 'Mayús+Intro'],
  ['Escape', 'Esc', 'Esc', 'Échap', 'Esc'],
  ['CmdOrCtrl+,', 'Ctrl+,', 'Strg+,', 'Ctrl+,', 'Ctrl+,'],
  ['CmdOrCtrl+[', 'Ctrl+[', 'Strg+[', 'Ctrl+[', 'Ctrl+['],
  ['Ctrl++', 'Ctrl++', 'Strg++', 'Ctrl++', 'Ctrl++'],
  ['Ctrl+z', 'Ctrl+Z', 'Strg+Z', 'Ctrl+Z', 'Ctrl+Z'],
];

describe('shortcutLabel', () => {
  const languages: readonly Language[] = ['en', 'de', 'fr', 'es'];
  it.each(SHORTCUTS)('%s', (shortcut, ...expected) => {
    expect(languages.map((language) => shortcutLabel(shortcut, translate(language)))).toEqual(expected);
  });
});
