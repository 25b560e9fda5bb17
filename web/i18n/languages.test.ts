import { afterEach, describe, expect, it, vi } from 'vitest';

import { LANGUAGE_STORAGE_KEY, normalizeLanguage, storedLanguage, storeLanguage, systemLanguage } from './languages';

afterEach(() => {
  localStorage.clear();
});

describe('normalizeLanguage', () => {
  it.each([
    { tag: 'de-AT', expected: 'de' },
    { tag: 'pt-BR', expected: 'en' },
    { tag: ' FR ', expected: 'fr' },
    { tag: 'es_MX', expected: 'es' },
    { tag: 'EN-gb', expected: 'en' },
    { tag: 'xx', expected: 'en' },
    { tag: 'deu', expected: 'en' },
    { tag: '', expected: 'en' },
    { tag: undefined, expected: 'en' },
    { tag: null, expected: 'en' },
  ])('reduces $tag to $expected', ({ tag, expected }) => {
    expect(normalizeLanguage(tag)).toBe(expected);
  });
});

describe('stored choice', () => {
  it('stores the normalised code and removes it when given nothing', () => {
    storeLanguage('fr-CA');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('fr');
    expect(storedLanguage()).toBe('fr');
    storeLanguage(null);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBeNull();
    expect(storedLanguage()).toBeUndefined();
  });

  it('reads a stored code that is no longer supported as English and an upper-case one as itself', () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'it');
    expect(storedLanguage()).toBe('en');
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'FR');
    expect(storedLanguage()).toBe('fr');
  });

  it('treats unreadable storage as no choice and ignores failed writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(storedLanguage()).toBeUndefined();
    expect(() => storeLanguage('de')).not.toThrow();
  });
});

describe('systemLanguage', () => {
  it.each([
    { tag: 'de-AT', expected: 'de' },
    { tag: 'pt-BR', expected: 'en' },
  ])('follows the navigator language $tag', ({ tag, expected }) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);
    expect(systemLanguage()).toBe(expected);
  });
});
