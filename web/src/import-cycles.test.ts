// @vitest-environment node
// No module of the front end may reach itself through its imports (type-only imports included): a circle hides
// which part depends on which, and breaks module start-up order in ways no type check sees.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SKIPPED_DIRECTORIES = new Set(['node_modules', 'dist']);
const SOURCE_FILE = /\.(ts|tsx)$/;
const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

const IMPORT_SPECIFIERS = [
  /(?:^|[\n;])\s*(?:import|export)\s[^;]*?\sfrom\s*['"]([^'"]+)['"]/g, // import … from, export … from
  /(?:^|[\n;])\s*import\s*['"]([^'"]+)['"]/g, // import './side-effect'
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g, // import('./lazy')
];

function sourceFiles(directory: string): string[] {
  const found: string[] = [];
  for (const name of readdirSync(directory)) {
    if (SKIPPED_DIRECTORIES.has(name)) continue;
    const path = join(directory, name);
    if (statSync(path).isDirectory()) found.push(...sourceFiles(path));
    else if (SOURCE_FILE.test(name)) found.push(path);
  }
  return found;
}

function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
}

/** The relative specifiers a source file imports. */
function importSpecifiers(text: string): string[] {
  const code = withoutComments(text);
  const specifiers: string[] = [];
  for (const pattern of IMPORT_SPECIFIERS)
    for (const match of code.matchAll(pattern)) {
      const specifier = match[1];
      if (specifier !== undefined && specifier.startsWith('.')) specifiers.push(specifier.replace(/\?.*$/, ''));
    }
  return specifiers;
}

function resolveImport(from: string, specifier: string, known: ReadonlySet<string>): string | undefined {
  const base = resolve(dirname(from), specifier).replace(/\.js$/, '');
  return RESOLVE_SUFFIXES.map((suffix) => base + suffix).find((candidate) => known.has(candidate));
}

/** Every import circle of the graph, each as the files along it, the first repeated at the end. */
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const circles: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (file: string): void => {
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      const seen = state.get(next);
      if (seen === 'open') circles.push([...path.slice(path.indexOf(next)), next]);
      else if (seen === undefined) visit(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return circles;
}

describe('import circles', () => {
  it('finds a circle through several files and none in a tree', () => {
    const circle = new Map([
      ['a', ['b']],
      ['b', ['c', 'd']],
      ['c', ['a']],
      ['d', []],
    ]);
    expect(importCircles(circle)).toEqual([['a', 'b', 'c', 'a']]);
    const tree = new Map([
      ['a', ['b', 'c']],
      ['b', ['c']],
      ['c', []],
    ]);
    expect(importCircles(tree)).toEqual([]);
  });

  it('reads static, type-only, re-exported, side-effect and lazy imports, not commented ones', () => {
    const text = [
      "import { a } from './a';",
      "import type { B } from '../b';",
      'import {',
      '  c,',
      "} from './c';",
      "export { d } from './d';",
      "import './e.css';",
      "const f = await import('./f');",
      "import page from '../index.html?raw';",
      "// import { g } from './g';",
      "import { h } from 'package-h';",
    ].join('\n');
    expect(importSpecifiers(text)).toEqual(['./a', '../b', './c', './d', '../index.html', './e.css', './f']);
  });

  it('has none in the front end', () => {
    const files = sourceFiles(WEB_ROOT);
    const known = new Set(files);
    const graph = new Map<string, string[]>();
    for (const file of files) {
      const targets = importSpecifiers(readFileSync(file, 'utf8'))
        .map((specifier) => resolveImport(file, specifier, known))
        .filter((target): target is string => target !== undefined);
      graph.set(file, targets);
    }
    expect(files.length).toBeGreaterThan(50);
    const circles = importCircles(graph).map((circle) => circle.map((file) => relative(WEB_ROOT, file)).join(' → '));
    expect(circles).toEqual([]);
  });
});
