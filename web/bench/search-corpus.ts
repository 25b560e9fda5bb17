// The notes and queries of the search benchmarks (bench/offline_search_bench.ts through the harness, the
// offline-search case in the real web view, and bench/search_bench.cpp, which repeats this sequence in C++):
// a fixed pseudo-random sequence, so that every run indexes and searches the same text.

export interface SearchCorpus {
  /** 1 to 6 paragraphs of 2 to 7 sentences: from a short reminder to a page of notes. */
  noteText(): string;
  /** Single words, word prefixes, two- and three-word queries, and accented words typed without accents. */
  query(index: number): string;
}

const SYLLABLES = [
  'ka',
  'lo',
  'mi',
  'ne',
  'ru',
  'sa',
  'ti',
  'vo',
  'ber',
  'dan',
  'fel',
  'gor',
  'hal',
  'jen',
  'kor',
  'lun',
];
const ACCENTED = ['été', 'café', 'résumé', 'Genève', 'naïve', 'über', 'façade', 'año', 'crème', 'déjà'];

export function searchCorpus(): SearchCorpus {
  let seed = 0x2545f491;
  const random = (): number => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 0x1_0000_0000;
  };
  const vocabulary: string[] = [...ACCENTED];
  while (vocabulary.length < 3000) {
    const length = 2 + Math.floor(random() * 3);
    let word = '';
    for (let i = 0; i < length; i += 1) word += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
    vocabulary.push(word);
  }
  // Word ranks follow a rough Zipf curve, as in real prose: a few words are everywhere, most are rare.
  const word = (): string => {
    const rank = Math.floor(vocabulary.length ** random()) - 1;
    return vocabulary[Math.min(rank, vocabulary.length - 1)] ?? 'ka';
  };
  const sentence = (): string => {
    const text = Array.from({ length: 6 + Math.floor(random() * 14) }, word).join(' ');
    return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
  };
  return {
    noteText: () =>
      Array.from({ length: 1 + Math.floor(random() * 6) }, () =>
        Array.from({ length: 2 + Math.floor(random() * 6) }, sentence).join(' '),
      ).join('\n\n'),
    query: (index) => {
      switch (index % 4) {
        case 0:
          return word();
        case 1:
          return word().slice(0, 3);
        case 2:
          return `${word()} ${word()}${index % 8 === 2 ? ` ${word()}` : ''}`;
        default:
          return (ACCENTED[index % ACCENTED.length] ?? 'ete').normalize('NFD').replace(/\p{M}/gu, '');
      }
    },
  };
}
