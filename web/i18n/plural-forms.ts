// Counted texts are stored as "<key>_<category>" entries. A language may give only "_other" for a text, or leave
// out a category its rules have (French and Spanish "many"); the translation library would then fall through
// to the English text or to the key. Filling each missing category from the same language's "_other" before
// registration makes "_other" serve every count of that language.

export interface ResourceTree {
  [key: string]: string | ResourceTree;
}

const PLURAL_SUFFIX = /^(.+)_(zero|one|two|few|many|other)$/;

export function pluralCategories(language: string): readonly Intl.LDMLPluralRule[] {
  return new Intl.PluralRules(language).resolvedOptions().pluralCategories;
}

// Returns a copy of the tree in which every counted text has an entry for each plural category of `language`.
export function fillPluralForms(tree: Readonly<ResourceTree>, language: string): ResourceTree {
  const categories = pluralCategories(language);
  const filled: ResourceTree = {};
  for (const [key, value] of Object.entries(tree)) {
    filled[key] = typeof value === 'string' ? value : fillPluralForms(value, language);
  }
  for (const key of Object.keys(tree)) {
    const match = PLURAL_SUFFIX.exec(key);
    if (match?.[2] !== 'other') continue;
    const other = tree[key];
    if (typeof other !== 'string' || other === '') continue;
    for (const category of categories) {
      const entry = `${match[1]}_${category}`;
      if (filled[entry] === undefined || filled[entry] === '') filled[entry] = other;
    }
  }
  return filled;
}
