import { afterEach, describe, expect, it, vi } from 'vitest';

import { nativeStrings, pushNativeStrings } from './native-strings';
import { RESOURCES } from './resources';
import { fixtureResources } from './test-fixtures';
import { createTranslator } from './translator';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('nativeStrings', () => {
  it('flattens nested groups to dotted keys and skips what is not text', () => {
    const flat = nativeStrings((key) =>
      key === 'native'
        ? {
            menu: { file: 'File', deep: { item: 'Item' } },
            quickNote: { title: 'Quick Note' },
            count: 3,
            list: ['a'],
            none: null,
          }
        : key,
    );
    expect(flat).toEqual({ 'menu.file': 'File', 'menu.deep.item': 'Item', 'quickNote.title': 'Quick Note' });
  });

  it('adds the key names under "keys."', () => {
    const flat = nativeStrings((key) =>
      key === 'keys' ? { ctrl: 'Strg', shift: 'Umschalt' } : { menu: { file: 'Datei' } },
    );
    expect(flat).toEqual({ 'menu.file': 'Datei', 'keys.ctrl': 'Strg', 'keys.shift': 'Umschalt' });
  });

  const english = nativeStrings((key) =>
    createTranslator({ resources: RESOURCES, language: 'en' }).t(key, { returnObjects: true }),
  );

  it.each(['en', 'de', 'fr', 'es'] as const)(
    'gives the host all 47 native texts and the key names in %s',
    (language) => {
      const translator = createTranslator({ resources: RESOURCES, language });
      const flat = nativeStrings((key) => translator.t(key, { returnObjects: true }));
      expect(Object.keys(flat).sort()).toEqual(Object.keys(english).sort());
      expect(Object.keys(flat).filter((key) => !key.startsWith('keys.'))).toHaveLength(47);
      expect(flat['keys.ctrl']).toBe(translator.t('keys.ctrl'));
      expect(flat['keys.shift']).toBe(translator.t('keys.shift'));
      expect(flat['quickNote.title']).toBe(translator.t('native.quickNote.title'));
      expect(Object.values(flat).filter((text) => text.trim() === '')).toEqual([]);
    },
  );
});

describe('pushNativeStrings', () => {
  const resources = fixtureResources({
    en: { mac: { native: { menu: { file: 'File' }, quickNote: { title: 'Quick Note' } } } },
    fr: { mac: { native: { menu: { file: 'Fichier' } } } },
  });

  it('pushes at once and again after every language change', async () => {
    const translator = createTranslator({ resources, language: 'en' });
    const invoke = vi.fn((_command: 'set_ui_strings', _args: { strings: Record<string, string> }) =>
      Promise.resolve(null),
    );
    const stop = pushNativeStrings(invoke, translator);
    await translator.changeLanguage('fr');
    expect(invoke.mock.calls).toEqual([
      ['set_ui_strings', { strings: { 'menu.file': 'File', 'quickNote.title': 'Quick Note' } }],
      // The language's own group only: the host shows its English default for a text the group lacks.
      ['set_ui_strings', { strings: { 'menu.file': 'Fichier' } }],
    ]);

    stop();
    await translator.changeLanguage('en');
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('only logs a refused push and does not retry', async () => {
    const translator = createTranslator({ resources, language: 'en' });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const invoke = vi.fn(() => Promise.reject(new Error('menu label state poisoned')));
    pushNativeStrings(invoke, translator);
    await vi.waitFor(() => expect(logged).toHaveBeenCalled());
    expect(logged.mock.calls[0]?.[0]).toBe('set_ui_strings failed');
    expect(String(logged.mock.calls[0]?.[1])).toContain('menu label state poisoned');
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
