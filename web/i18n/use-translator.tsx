import type { ComponentChild, VNode } from 'preact';
import { Trans, useTranslation } from 'react-i18next';

import { type Language, normalizeLanguage } from './languages';
import { DEFAULT_NAMESPACE } from './resources';
import { Translator, type TranslatorInstance } from './translator';

// Placeholder values ("{{name}}"), "count" for the plural form, and "defaultValue" for a missing key.
export interface TranslateValues {
  count?: number;
  defaultValue?: string;
  [name: string]: unknown;
}

export type Translate = (key: string, values?: TranslateValues) => string;

// Elements that stand in for the tags of a text, by tag name: "<terms>Terms</terms>" with
// { terms: <a href={url} /> } becomes that link with "Terms" inside.
export type MarkupComponents = Readonly<Record<string, VNode>>;

export interface TranslatorHook {
  t: Translate;
  // A text with markup, rendered as elements. Values fill its placeholders as plain text, so a value that looks
  // like markup shows its characters.
  rich: (key: string, values?: TranslateValues, components?: MarkupComponents) => ComponentChild;
  language: Language;
}

const BASIC_MARKUP: MarkupComponents = { strong: <strong /> };

// Texts asked for without values, by key, in the translator's current language. A screen's first render asks for
// hundreds of them, and each lookup of the translation library resolves the key, its namespace, the language's
// fallbacks and the plural rules anew: at the switch to the workspace they were a third of its render. A text
// without values depends only on the language and the texts loaded, so the record is dropped when either changes.
interface PlainTexts {
  language: string;
  readonly texts: Map<string, string>;
}
const plainTextsByTranslator = new WeakMap<TranslatorInstance, PlainTexts>();

function plainTextsOf(translator: TranslatorInstance): PlainTexts {
  let record = plainTextsByTranslator.get(translator);
  if (record === undefined) {
    const made: PlainTexts = { language: translator.language, texts: new Map() };
    const forget = () => made.texts.clear();
    translator.store.on('added', forget);
    translator.store.on('removed', forget);
    plainTextsByTranslator.set(translator, made);
    record = made;
  }
  if (record.language !== translator.language) {
    record.language = translator.language;
    record.texts.clear();
  }
  return record;
}

// The translate function of the current language and the default namespace. The component renders again when
// the language changes.
export function useTranslator(translator: TranslatorInstance = Translator): TranslatorHook {
  const { t: translate } = useTranslation(DEFAULT_NAMESPACE, { i18n: translator, useSuspense: false });
  const t: Translate = (key, values) => {
    if (values !== undefined) return String(translate(key, values));
    const { texts } = plainTextsOf(translator);
    let text = texts.get(key);
    if (text === undefined) {
      text = String(translate(key));
      texts.set(key, text);
    }
    return text;
  };
  const rich = (key: string, values: TranslateValues = {}, components: MarkupComponents = {}): ComponentChild => {
    const { count, defaultValue, ...placeholders } = values;
    return (
      <Trans
        i18n={translator}
        t={translate}
        i18nKey={key}
        count={count}
        defaults={defaultValue}
        values={placeholders}
        components={{ ...BASIC_MARKUP, ...components }}
      />
    );
  };
  return { t, rich, language: normalizeLanguage(translator.language) };
}
