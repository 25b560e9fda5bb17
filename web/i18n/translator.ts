import i18next, { type i18n } from 'i18next';

import {
  FALLBACK_LANGUAGE,
  type Language,
  normalizeLanguage,
  storedLanguage,
  storeLanguage,
  SUPPORTED_LANGUAGES,
  systemLanguage,
} from './languages';
import { DEFAULT_NAMESPACE, NAMESPACES, prepareResources, RESOURCES, type Resources } from './resources';

export type TranslatorInstance = i18n;

export interface TranslatorOptions {
  resources?: Readonly<Resources>;
  language?: Language;
}

// Builds and initialises a translation instance synchronously: screens may translate as soon as this returns.
export function createTranslator(options: TranslatorOptions = {}): TranslatorInstance {
  const instance = i18next.createInstance();
  void instance.init({
    resources: prepareResources(options.resources ?? RESOURCES),
    lng: options.language ?? storedLanguage() ?? systemLanguage(),
    fallbackLng: FALLBACK_LANGUAGE,
    supportedLngs: [...SUPPORTED_LANGUAGES],
    // "de-AT" is accepted and reduced to "de"; anything else falls back to English.
    nonExplicitSupportedLngs: true,
    load: 'languageOnly',
    ns: [...NAMESPACES],
    defaultNS: DEFAULT_NAMESPACE,
    fallbackNS: false,
    // An empty text counts as missing and falls back like one.
    returnEmptyString: false,
    returnNull: false,
    // Values go in as they are; the interface library escapes text when it renders it, and markup in a text is
    // only ever rendered through the rich-text component, never as HTML.
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  return instance;
}

// The page's one translation instance, created when the entry script loads, before any window renders.
export const Translator: TranslatorInstance = createTranslator();

export function currentLanguage(translator: TranslatorInstance = Translator): Language {
  return normalizeLanguage(translator.language);
}

// Switches the interface to a language choice, or back to the system language when given nothing. The choice is
// remembered on this computer; the translator's "languageChanged" then re-renders the screens and pushes the
// native texts to the host.
export async function setUiLanguage(
  choice: string | null | undefined,
  translator: TranslatorInstance = Translator,
): Promise<void> {
  storeLanguage(choice);
  const target = choice === null || choice === undefined ? systemLanguage() : normalizeLanguage(choice);
  document.documentElement.lang = target;
  if (normalizeLanguage(translator.language) !== target) await translator.changeLanguage(target);
}

const DEFAULT_LOCALES: Readonly<Record<Language, string>> = {
  en: 'en-US',
  de: 'de-DE',
  fr: 'fr-FR',
  es: 'es-ES',
};

// The locale for dates, numbers and sorting: the system's own tag while it speaks the interface language, so a
// Swiss German system keeps its formats, else the language's main locale.
export function intlLocale(translator: TranslatorInstance = Translator): string {
  const language = currentLanguage(translator);
  const system = typeof navigator === 'undefined' ? undefined : navigator.language;
  if (system) {
    const primary = system.trim().toLowerCase().split(/[-_]/, 1)[0];
    if (primary === language) {
      try {
        const canonical = Intl.getCanonicalLocales(system.trim())[0];
        if (canonical) return canonical;
      } catch {
        // Not a valid tag: use the language's main locale.
      }
    }
  }
  return DEFAULT_LOCALES[language];
}
