import type { Language } from './languages';
import { fillPluralForms, type ResourceTree } from './plural-forms';

import deAuth from './locales/de/auth.json';
import deEditor from './locales/de/editor.json';
import deMac from './locales/de/mac.json';
import enAuth from './locales/en/auth.json';
import enEditor from './locales/en/editor.json';
import enMac from './locales/en/mac.json';
import esAuth from './locales/es/auth.json';
import esEditor from './locales/es/editor.json';
import esMac from './locales/es/mac.json';
import frAuth from './locales/fr/auth.json';
import frEditor from './locales/fr/editor.json';
import frMac from './locales/fr/mac.json';

// "mac" is the default namespace: its keys are written without a prefix, the others as "auth:…" and "editor:…".
export const NAMESPACES = ['mac', 'auth', 'editor'] as const;
export type Namespace = (typeof NAMESPACES)[number];
export const DEFAULT_NAMESPACE: Namespace = 'mac';

export type LanguageResources = Record<Namespace, ResourceTree>;
export type Resources = Record<Language, LanguageResources>;

// All translations are built into the script; nothing is fetched at run time.
export const RESOURCES: Readonly<Resources> = {
  en: { mac: enMac, auth: enAuth, editor: enEditor },
  de: { mac: deMac, auth: deAuth, editor: deEditor },
  fr: { mac: frMac, auth: frAuth, editor: frEditor },
  es: { mac: esMac, auth: esAuth, editor: esEditor },
};

// The resources as the translator registers them: every counted text complete in each language's categories.
export function prepareResources(resources: Readonly<Resources>): Resources {
  const prepared = (language: Language): LanguageResources => {
    const source = resources[language];
    return {
      mac: fillPluralForms(source.mac, language),
      auth: fillPluralForms(source.auth, language),
      editor: fillPluralForms(source.editor, language),
    };
  };
  return { en: prepared('en'), de: prepared('de'), fr: prepared('fr'), es: prepared('es') };
}
