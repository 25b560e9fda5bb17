import type { Language } from './languages';
import type { LanguageResources, Resources } from './resources';

// Small resource sets built inside a test; languages and namespaces left out are empty.
export function fixtureResources(partial: Partial<Record<Language, Partial<LanguageResources>>>): Resources {
  const language = (code: Language): LanguageResources => ({ mac: {}, auth: {}, editor: {}, ...partial[code] });
  return { en: language('en'), de: language('de'), fr: language('fr'), es: language('es') };
}
