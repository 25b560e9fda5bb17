// Interface texts in English, German, French and Spanish.
export {
  FALLBACK_LANGUAGE,
  isLanguage,
  type Language,
  LANGUAGE_NAMES,
  LANGUAGE_STORAGE_KEY,
  normalizeLanguage,
  storedLanguage,
  storeLanguage,
  SUPPORTED_LANGUAGES,
  systemLanguage,
} from './languages';
export { type InvokeCommand, nativeStrings, pushNativeStrings } from './native-strings';
export { DEFAULT_NAMESPACE, type Namespace, NAMESPACES } from './resources';
export {
  createTranslator,
  currentLanguage,
  intlLocale,
  setUiLanguage,
  Translator,
  type TranslatorInstance,
} from './translator';
export {
  type MarkupComponents,
  type Translate,
  type TranslateValues,
  type TranslatorHook,
  useTranslator,
} from './use-translator';
export { shortcutLabel } from './key-names';
export { RESOURCES } from './resources';
