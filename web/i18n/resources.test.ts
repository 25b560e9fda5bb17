import { describe, expect, it } from 'vitest';

import { SUPPORTED_LANGUAGES } from './languages';
import { pluralCategories, type ResourceTree } from './plural-forms';
import { NAMESPACES, RESOURCES } from './resources';

const PLURAL_SUFFIX = /^(.+)_(zero|one|two|few|many|other)$/;

function flatten(tree: ResourceTree, prefix = ''): Map<string, string> {
  const flat = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix === '' ? key : `${prefix}.${key}`;
    if (typeof value === 'string') flat.set(path, value);
    else for (const [inner, text] of flatten(value, path)) flat.set(inner, text);
  }
  return flat;
}

// A counted text is the set of "<base>_<category>" entries of one base that has an "_other" entry.
function textsOf(flat: Map<string, string>): Map<string, Map<string, string>> {
  const texts = new Map<string, Map<string, string>>();
  for (const [key, text] of flat) {
    const match = PLURAL_SUFFIX.exec(key);
    const base = match?.[1];
    const counted = base !== undefined && flat.has(`${base}_other`);
    const id = counted ? base : key;
    const forms = texts.get(id) ?? new Map<string, string>();
    forms.set(counted ? (match?.[2] ?? '') : '', text);
    texts.set(id, forms);
  }
  return texts;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([^}\s,]+)[^}]*\}\}/g)].map((m) => m[1]).sort();
const tags = (text: string) => [...text.matchAll(/<\/?([A-Za-z][\w-]*)\s*\/?>/g)].map((m) => m[0]).sort();

const cases = SUPPORTED_LANGUAGES.flatMap((language) => NAMESPACES.map((namespace) => ({ language, namespace })));

describe('translation resources', () => {
  it.each(cases)(
    '$language/$namespace has exactly the English texts, complete and well formed',
    ({ language, namespace }) => {
      const english = textsOf(flatten(RESOURCES.en[namespace]));
      const translated = textsOf(flatten(RESOURCES[language][namespace]));
      const problems: string[] = [];

      for (const id of translated.keys()) if (!english.has(id)) problems.push(`${id}: not in English`);
      for (const [id, englishForms] of english) {
        const forms = translated.get(id);
        if (forms === undefined) {
          problems.push(`${id}: missing`);
          continue;
        }
        // A counted text has only "_other", or every category of the language's plural rules.
        const expectedForms = englishForms.has('')
          ? ['']
          : englishForms.size === 1
            ? ['other']
            : [...pluralCategories(language)].sort();
        const actualForms = [...forms.keys()].sort();
        if (actualForms.join() !== expectedForms.join()) {
          problems.push(`${id}: forms ${actualForms.join('/')} instead of ${expectedForms.join('/')}`);
        }
        for (const [form, text] of forms) {
          const englishText = englishForms.get(form) ?? englishForms.get('other') ?? '';
          if (text.trim() === '') problems.push(`${id}${form && `_${form}`}: empty`);
          // The singular may spell the number out; every other form keeps the English placeholders.
          const expectedPlaceholders = placeholders(englishText).filter((name) => form !== 'one' || name !== 'count');
          const actualPlaceholders = placeholders(text).filter((name) => form !== 'one' || name !== 'count');
          if (actualPlaceholders.join() !== expectedPlaceholders.join()) {
            problems.push(
              `${id}${form && `_${form}`}: placeholders ${actualPlaceholders.join()} instead of ${expectedPlaceholders.join()}`,
            );
          }
          if (tags(text).join() !== tags(englishText).join()) {
            problems.push(
              `${id}${form && `_${form}`}: markup ${tags(text).join()} instead of ${tags(englishText).join()}`,
            );
          }
        }
      }
      expect(problems).toEqual([]);
    },
  );
});

describe('one status, one spelling', () => {
  // Texts that show the same status on one screen (the note pane's footer and the to-do list's line).
  const SAME_TEXT: ReadonlyArray<readonly [string, string]> = [['mac:note.saved', 'editor:todo.saved']];

  it.each(SUPPORTED_LANGUAGES)('%s', (language) => {
    const text = (address: string) => {
      const [namespace, path] = address.split(':') as [keyof (typeof RESOURCES)['en'], string];
      return flatten(RESOURCES[language][namespace]).get(path);
    };
    for (const [a, b] of SAME_TEXT) {
      expect(text(a)).toBeDefined();
      expect(text(a)).toBe(text(b));
    }
  });
});
