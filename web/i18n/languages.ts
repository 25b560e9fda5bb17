// The four interface languages, and where the user's choice of one is kept.

export const SUPPORTED_LANGUAGES = ['en', 'de', 'fr', 'es'] as const;

export type Language = (typeof SUPPORTED_LANGUAGES)[number];

export const FALLBACK_LANGUAGE: Language = 'en';

// Each language's own name, for the language picker.
export const LANGUAGE_NAMES: Readonly<Record<Language, string>> = {
  en: 'English',
  de: 'Deutsch',
  fr: 'Français',
  es: 'Español',
};

// Local storage of the web view; absent while the system language is followed.
export const LANGUAGE_STORAGE_KEY = 'quillmark.mac.account-language';

export function isLanguage(value: string): value is Language {
  return SUPPORTED_LANGUAGES.some((language) => language === value);
}

// Reduces a language tag ("de-AT", " FR ", "pt_BR") to one of the four codes; anything else is English.
export function normalizeLanguage(tag: string | null | undefined): Language {
  const primary = (tag ?? '').trim().toLowerCase().split(/[-_]/, 1)[0] ?? '';
  return isLanguage(primary) ? primary : FALLBACK_LANGUAGE;
}

export function systemLanguage(): Language {
  return normalizeLanguage(typeof navigator === 'undefined' ? undefined : navigator.language);
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    // A page without storage access throws on the property itself.
    return undefined;
  }
}

export function storedLanguage(): Language | undefined {
  try {
    const stored = storage()?.getItem(LANGUAGE_STORAGE_KEY);
    return stored === null || stored === undefined ? undefined : normalizeLanguage(stored);
  } catch {
    return undefined;
  }
}

// Stores the normalised code, or removes the choice when given nothing. Storage failures are ignored: the
// language still changes for this page, it is only not remembered.
export function storeLanguage(choice: string | null | undefined): void {
  try {
    const store = storage();
    if (choice === null || choice === undefined) store?.removeItem(LANGUAGE_STORAGE_KEY);
    else store?.setItem(LANGUAGE_STORAGE_KEY, normalizeLanguage(choice));
  } catch {
    // See above.
  }
}
