/// <reference types="node" />
// Search benchmark of the front end's offline store: indexes 10,000 notes of realistic length in a real
// encrypted vault (the native harness) and runs 100 searches through the store, each timed against the same
// FTS5 query sent straight to the harness. The difference is the store's own overhead: the call queue, value
// encoding and row decoding. Prints figures; never passes or fails.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/offline_search_bench.ts

import { performance } from 'node:perf_hooks';

import { HIGHLIGHT_END, HIGHLIGHT_START, matchExpression, searchTokens } from '../web/offline/index-text';
import { NativeVault } from '../web/offline/native-vault';
import type { LocalNode } from '../web/offline/records';
import { SEARCH_SQL } from '../web/offline/search-index';
import { startVaultHarness } from '../web/offline/testing/vault-harness';
import { encodeSqlValues } from '../web/offline/values';

const NOTE_COUNT = 10_000;
const SEARCH_COUNT = 100;
const SEARCH_LIMIT = 50;

// A fixed pseudo-random sequence, so that every run indexes and searches the same text.
let seed = 0x2545f491;
function random(): number {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x1_0000_0000;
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
const VOCABULARY: string[] = [...ACCENTED];
while (VOCABULARY.length < 3000) {
  const length = 2 + Math.floor(random() * 3);
  let word = '';
  for (let i = 0; i < length; i += 1) word += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
  VOCABULARY.push(word);
}

/** Word ranks follow a rough Zipf curve, as in real prose: a few words are everywhere, most are rare. */
function word(): string {
  const rank = Math.floor(VOCABULARY.length ** random()) - 1;
  return VOCABULARY[Math.min(rank, VOCABULARY.length - 1)] ?? 'ka';
}

function sentence(): string {
  const words = Array.from({ length: 6 + Math.floor(random() * 14) }, word);
  const text = words.join(' ');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
}

/** 1 to 6 paragraphs of 2 to 7 sentences: from a short reminder to a page of notes. */
function noteText(): string {
  const paragraphs = 1 + Math.floor(random() * 6);
  return Array.from({ length: paragraphs }, () =>
    Array.from({ length: 2 + Math.floor(random() * 6) }, sentence).join(' '),
  ).join('\n\n');
}

function note(index: number): LocalNode {
  const at = new Date(Date.UTC(2024, 0, 1) + index * 60_000).toISOString();
  return {
    nodeId: `note-${index}`,
    parentNodeId: null,
    ownerUserId: 'bench-user',
    label: `Note ${index}`,
    metadata: { type: 'plain_text', schema: 'qm.plain.v1' },
    position: index,
    contentVersion: 1,
    serverUpdatedAt: at,
    localWriteSeq: 0,
    deletedLocally: false,
    cachedAt: at,
    createdAt: at,
    contentJson: JSON.stringify({ text: noteText() }),
  };
}

/** Single words, word prefixes, two- and three-word queries, and accented words typed without accents. */
function query(index: number): string {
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
}

function summary(times: readonly number[]): string {
  const mean = times.reduce((sum, time) => sum + time, 0) / times.length;
  return `mean ${mean.toFixed(2)} ms, worst ${Math.max(...times).toFixed(2)} ms`;
}

async function main(): Promise<void> {
  const harness = await startVaultHarness();
  try {
    const vault = new NativeVault(harness.api);
    const store = await vault.open();
    const notes = Array.from({ length: NOTE_COUNT }, (_, index) => note(index));
    const textBytes = notes.reduce((sum, n) => sum + (n.contentJson?.length ?? 0), 0);

    const indexStart = performance.now();
    await store.replaceAll(notes);
    const indexSeconds = (performance.now() - indexStart) / 1000;
    console.log(
      `indexed ${NOTE_COUNT} notes (${(textBytes / 1024 / 1024).toFixed(1)} MiB of content, ` +
        `mean ${Math.round(textBytes / NOTE_COUNT)} bytes) in ${indexSeconds.toFixed(1)} s`,
    );

    const storeTimes: number[] = [];
    const directTimes: number[] = [];
    let hits = 0;
    for (let i = 0; i < SEARCH_COUNT; i += 1) {
      const text = query(i);
      const values = encodeSqlValues([
        HIGHLIGHT_START,
        HIGHLIGHT_END,
        matchExpression(searchTokens(text)),
        SEARCH_LIMIT,
      ]);
      // Alternate which goes first, so that neither always meets a warmer cache.
      const runs: (() => Promise<void>)[] = [
        async () => {
          const start = performance.now();
          hits += (await store.searchContent(text, SEARCH_LIMIT)).length;
          storeTimes.push(performance.now() - start);
        },
        async () => {
          const start = performance.now();
          await harness.request('query', { sql: SEARCH_SQL, values });
          directTimes.push(performance.now() - start);
        },
      ];
      if (i % 2 === 1) runs.reverse();
      for (const run of runs) await run();
    }

    // One note edited at a time: its old index row has to be found by a scan, as node ids are not indexed.
    const writeTimes: number[] = [];
    for (let i = 0; i < 20; i += 1) {
      const start = performance.now();
      await store.upsertLocal(note(i * 487));
      writeTimes.push(performance.now() - start);
    }

    const overheads = storeTimes.map((time, i) => time - (directTimes[i] ?? 0));
    console.log(`${SEARCH_COUNT} searches, ${(hits / SEARCH_COUNT).toFixed(1)} results each on average`);
    console.log(`  through the store:       ${summary(storeTimes)}`);
    console.log(`  FTS5 query on harness:   ${summary(directTimes)}`);
    console.log(`  store overhead per call: ${summary(overheads)}`);
    console.log(`writing one note into the full index: ${summary(writeTimes)}`);
    await vault.discard();
  } finally {
    await harness.stop();
  }
}

await main();
