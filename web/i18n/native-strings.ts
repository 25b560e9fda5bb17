import { Translator, type TranslatorInstance } from './translator';

// Calls a host command; the bridge's invokeNative in the application, a fake in tests.
export type InvokeCommand = (command: 'set_ui_strings', args: { strings: Record<string, string> }) => Promise<unknown>;

export type TranslateGroup = (key: string) => unknown;

// The current language's "native" group as the host expects it, a flat map from dotted key to text, with the key
// names ("keys.ctrl": "Strg") from which the host's menus name the modifier keys of their accelerators.
export function nativeStrings(
  translate: TranslateGroup = (key) => Translator.t(key, { returnObjects: true }),
): Record<string, string> {
  const flat: Record<string, string> = {};
  const walk = (node: unknown, path: string): void => {
    if (typeof node === 'string') {
      flat[path] = node;
    } else if (typeof node === 'object' && node !== null && !Array.isArray(node)) {
      for (const [key, child] of Object.entries(node)) walk(child, path === '' ? key : `${path}.${key}`);
    }
  };
  // A group the language lacks comes back as its own name, a text: only a group's entries are sent.
  const group = (name: string, path: string): void => {
    const node = translate(name);
    if (typeof node === 'object' && node !== null) walk(node, path);
  };
  group('native', '');
  group('keys', 'keys');
  return flat;
}

// Hands the host its texts in the current language now and after every language change. A refused push is only
// logged: the host keeps its previous texts, which are always complete.
export function pushNativeStrings(invoke: InvokeCommand, translator: TranslatorInstance = Translator): () => void {
  const push = (): void => {
    const strings = nativeStrings((key) => translator.t(key, { returnObjects: true }));
    invoke('set_ui_strings', { strings }).catch((error: unknown) => {
      console.error('set_ui_strings failed', error);
    });
  };
  push();
  translator.on('languageChanged', push);
  return () => translator.off('languageChanged', push);
}
