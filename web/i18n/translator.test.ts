import { afterEach, describe, expect, it, vi } from 'vitest';

import { LANGUAGE_STORAGE_KEY } from './languages';
import { fixtureResources } from './test-fixtures';
import { createTranslator, currentLanguage, intlLocale, setUiLanguage } from './translator';

afterEach(() => {
  localStorage.clear();
  document.documentElement.lang = '';
});

const fallbackResources = fixtureResources({
  en: {
    mac: { greeting: { hello: 'Hello', bye: 'Goodbye', empty: 'Not empty in English' } },
    editor: { todo: { untitled: 'Untitled list' } },
  },
  fr: {
    mac: { greeting: { hello: 'Bonjour', empty: '' } },
    editor: { todo: { untitled: 'Liste sans titre' } },
  },
});

describe('fallbacks', () => {
  const translator = createTranslator({ resources: fallbackResources, language: 'fr' });

  it.each([
    { name: 'a text of the language', key: 'greeting.hello', expected: 'Bonjour' },
    { name: 'a key the language lacks shows English', key: 'greeting.bye', expected: 'Goodbye' },
    { name: 'an empty text counts as missing', key: 'greeting.empty', expected: 'Not empty in English' },
    { name: 'a key no language has shows itself', key: 'greeting.unknown', expected: 'greeting.unknown' },
    { name: 'another namespace by prefix', key: 'editor:todo.untitled', expected: 'Liste sans titre' },
    { name: 'a prefixed key nobody has shows itself', key: 'editor:todo.none', expected: 'todo.none' },
  ])('$name', ({ key, expected }) => {
    expect(translator.t(key)).toBe(expected);
  });

  it('uses a given default value only for a key no language has', () => {
    expect(translator.t('greeting.unknown', { defaultValue: 'Default' })).toBe('Default');
    expect(translator.t('greeting.bye', { defaultValue: 'Default' })).toBe('Goodbye');
  });
});

// Every language has its own "_one" / "_other" (and "_many" in French and Spanish) texts, plus a text with only
// "_other" and, in French and Spanish, a counted text whose "_many" entry is missing.
const pluralResources = fixtureResources({
  en: {
    mac: {
      items_one: 'en one {{count}}',
      items_other: 'en other {{count}}',
      results_other: 'en results {{count}}',
      files_one: 'en file',
      files_other: 'en files',
    },
  },
  de: {
    mac: {
      items_one: 'de one {{count}}',
      items_other: 'de other {{count}}',
      results_other: 'de results {{count}}',
      files_one: 'de file',
      files_other: 'de files',
    },
  },
  fr: {
    mac: {
      items_one: 'fr one {{count}}',
      items_many: 'fr many {{count}}',
      items_other: 'fr other {{count}}',
      results_other: 'fr results {{count}}',
      files_one: 'fr file',
      files_other: 'fr files',
    },
  },
  es: {
    mac: {
      items_one: 'es one {{count}}',
      items_many: 'es many {{count}}',
      items_other: 'es other {{count}}',
      results_other: 'es results {{count}}',
      files_one: 'es file',
      files_other: 'es files',
    },
  },
});

describe('plural forms', () => {
  it.each([
    { language: 'en', count: 0, expected: 'en other 0' },
    { language: 'en', count: 1, expected: 'en one 1' },
    { language: 'en', count: 2, expected: 'en other 2' },
    { language: 'en', count: 1000000, expected: 'en other 1000000' },
    { language: 'de', count: 0, expected: 'de other 0' },
    { language: 'de', count: 1, expected: 'de one 1' },
    { language: 'de', count: 1000000, expected: 'de other 1000000' },
    // French counts 0 as singular.
    { language: 'fr', count: 0, expected: 'fr one 0' },
    { language: 'fr', count: 1, expected: 'fr one 1' },
    { language: 'fr', count: 2, expected: 'fr other 2' },
    { language: 'fr', count: 1000000, expected: 'fr many 1000000' },
    { language: 'es', count: 0, expected: 'es other 0' },
    { language: 'es', count: 1, expected: 'es one 1' },
    { language: 'es', count: 2, expected: 'es other 2' },
    { language: 'es', count: 1000000, expected: 'es many 1000000' },
  ] as const)('$language picks its own form for $count', ({ language, count, expected }) => {
    const translator = createTranslator({ resources: pluralResources, language });
    expect(translator.t('items', { count })).toBe(expected);
  });

  it.each(['en', 'de', 'fr', 'es'] as const)('%s uses an "_other"-only text for every count', (language) => {
    const translator = createTranslator({ resources: pluralResources, language });
    for (const count of [0, 1, 2, 1000000]) {
      expect(translator.t('results', { count })).toBe(`${language} results ${count}`);
    }
  });

  it.each(['fr', 'es'] as const)('%s falls back to its own "_other", not to English, for "many"', (language) => {
    const translator = createTranslator({ resources: pluralResources, language });
    expect(translator.t('files', { count: 1000000 })).toBe(`${language} files`);
  });
});

describe('placeholders', () => {
  const translator = createTranslator({
    resources: fixtureResources({ en: { mac: { signedInAs: 'Signed in as {{name}} ({{count}})' } } }),
    language: 'en',
  });

  it('inserts values as they are, without HTML escaping', () => {
    expect(translator.t('signedInAs', { name: '<b>Ann & "Bo"</b>', count: 3 })).toBe(
      'Signed in as <b>Ann & "Bo"</b> (3)',
    );
  });

  it('does not treat a value as a reference to another text', () => {
    expect(translator.t('signedInAs', { name: '$t(signedInAs)', count: 1 })).toBe('Signed in as $t(signedInAs) (1)');
  });
});

describe('initial language', () => {
  it.each([
    { name: 'the stored choice wins', stored: 'FR', system: 'de-AT', expected: 'fr' },
    { name: 'without a choice the system language', stored: null, system: 'de-AT', expected: 'de' },
    { name: 'an unsupported system language is English', stored: null, system: 'pt-BR', expected: 'en' },
    { name: 'an unsupported stored choice is English', stored: 'it', system: 'de-DE', expected: 'en' },
  ])('$name', ({ stored, system, expected }) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(system);
    expect(currentLanguage(createTranslator({ resources: fallbackResources }))).toBe(expected);
  });
});

describe('setUiLanguage', () => {
  it('stores the choice, sets the page language and switches', async () => {
    const translator = createTranslator({ resources: fallbackResources, language: 'en' });
    const changes: string[] = [];
    translator.on('languageChanged', (language: string) => changes.push(language));

    await setUiLanguage('fr-BE', translator);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('fr');
    expect(document.documentElement.lang).toBe('fr');
    expect(currentLanguage(translator)).toBe('fr');
    expect(translator.t('greeting.hello')).toBe('Bonjour');

    await setUiLanguage('fr', translator);
    expect(changes).toEqual(['fr']);
  });

  it('with nothing removes the choice and follows the system language', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('es-419');
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
    const translator = createTranslator({ resources: fallbackResources, language: 'de' });
    await setUiLanguage(null, translator);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBeNull();
    expect(document.documentElement.lang).toBe('es');
    expect(currentLanguage(translator)).toBe('es');
  });
});

describe('intlLocale', () => {
  it.each([
    { name: 'system tag in the interface language', language: 'de', system: 'de-CH', expected: 'de-CH' },
    { name: 'system tag in canonical form', language: 'en', system: 'en-gb', expected: 'en-GB' },
    { name: 'system tag in another language', language: 'de', system: 'en-GB', expected: 'de-DE' },
    { name: 'English default', language: 'en', system: 'fr-FR', expected: 'en-US' },
    { name: 'French default', language: 'fr', system: 'de-DE', expected: 'fr-FR' },
    { name: 'Spanish default', language: 'es', system: 'pt-BR', expected: 'es-ES' },
    { name: 'an invalid system tag', language: 'es', system: 'es-!!', expected: 'es-ES' },
  ] as const)('$name', ({ language, system, expected }) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(system);
    expect(intlLocale(createTranslator({ resources: fallbackResources, language }))).toBe(expected);
  });
});
