// @vitest-environment node
// The front end's folders keep their doors. No module may reach itself through its imports (type-only imports
// included): a circle hides which part depends on which, and breaks module start-up order in ways no type check
// sees. Another folder is entered only through its face, its index.ts, so a folder can rearrange its insides
// without its users noticing. And folders do not import each other in a circle, so each stands on the ones below.
// A lazy import (`import('…')`) may name a module inside a folder: it marks what a window loads when, and a face
// would load the whole folder with it (the quick-note window loads its panel, not the capture import).

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const WEB_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SKIPPED_DIRECTORIES = new Set(['node_modules', 'dist']);
const SOURCE_FILE = /\.(ts|tsx)$/;
const TEST_FILE = /\.test\.(ts|tsx)$/;
const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];
const FACES = ['index.ts', 'index.tsx'];
// Written by the build from the application context; it is its own folder, entered through that one file.
const GENERATED_FOLDER = 'src/generated';
const GENERATED_FACE = 'src/generated/app-context.ts';

const LAZY_IMPORT = /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g;
const IMPORT_SPECIFIERS = [
  /(?:^|[\n;])\s*(?:import|export)\s[^;]*?\sfrom\s*['"]([^'"]+)['"]/g, // import … from, export … from
  /(?:^|[\n;])\s*import\s*['"]([^'"]+)['"]/g, // import './side-effect'
  LAZY_IMPORT, // import('./lazy')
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

/** The relative specifiers a source file imports lazily, once for each lazy import. */
function lazySpecifiers(text: string): string[] {
  const code = withoutComments(text);
  return [...code.matchAll(LAZY_IMPORT)]
    .map((match) => (match[1] ?? '').replace(/\?.*$/, ''))
    .filter((specifier) => specifier.startsWith('.'));
}

function resolveImport(from: string, specifier: string, known: ReadonlySet<string>): string | undefined {
  const base = resolve(dirname(from), specifier).replace(/\.js$/, '');
  return RESOLVE_SUFFIXES.map((suffix) => base + suffix).find((candidate) => known.has(candidate));
}

/** Every import circle of the graph, each as the nodes along it, the first repeated at the end. */
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const circles: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): void => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const seen = state.get(next);
      if (seen === 'open') circles.push([...path.slice(path.indexOf(next)), next]);
      else if (seen === undefined) visit(next);
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return circles;
}

/**
 * The folder a file (a path relative to web/) belongs to: its top-level folder, except that a `testing` folder of
 * helpers for tests is a folder of its own, and so is the generated application context.
 */
function folderOf(file: string): string {
  if (file.startsWith(GENERATED_FOLDER + '/')) return GENERATED_FOLDER;
  const parts = file.split('/');
  if (parts.length === 1) return '.';
  const testing = parts.indexOf('testing');
  return testing > 0 && testing < parts.length - 1 ? parts.slice(0, testing + 1).join('/') : parts[0]!;
}

function isFace(file: string): boolean {
  if (file === GENERATED_FACE) return true;
  const folder = folderOf(file);
  return FACES.some((face) => file === `${folder}/${face}`);
}

const isTestingFolder = (folder: string): boolean => folder.endsWith('/testing');
// The bench page is a test-only page, never shipped: it may use test helpers as tests do.
const mayUseTestingHelpers = (file: string): boolean =>
  TEST_FILE.test(file) || isTestingFolder(folderOf(file)) || file.startsWith('bench/');

interface BoundaryReport {
  /** Imports into another folder that pass by its face: "from → to". */
  readonly deepImports: string[];
  /** Test helpers imported by code that ships: "from → to". */
  readonly testingInProduct: string[];
  /** Circles of folders importing each other: "a → b → a". */
  readonly folderCircles: string[];
}

/** An import of a file: `to` is relative to web/; `lazy` when only a lazy import names it. */
interface Import {
  readonly to: string;
  readonly lazy?: boolean;
}

/** Checks a graph of files (paths relative to web/, each with what it imports) against the folder rules. */
function checkBoundaries(graph: ReadonlyMap<string, readonly Import[]>): BoundaryReport {
  const deepImports: string[] = [];
  const testingInProduct: string[] = [];
  const folders = new Map<string, Set<string>>();
  for (const [from, targets] of graph) {
    const fromFolder = folderOf(from);
    if (!folders.has(fromFolder)) folders.set(fromFolder, new Set());
    for (const { to, lazy } of targets) {
      const toFolder = folderOf(to);
      if (toFolder === fromFolder) continue;
      if (!isFace(to) && lazy !== true) deepImports.push(`${from} → ${to}`);
      if (isTestingFolder(toFolder) && !mayUseTestingHelpers(from)) testingInProduct.push(`${from} → ${to}`);
      // Tests and testing helpers stand on top of everything (a test may drive the screen that uses its folder):
      // only the code that ships counts for circles.
      if (mayUseTestingHelpers(from) || isTestingFolder(toFolder)) continue;
      folders.get(fromFolder)!.add(toFolder);
    }
  }
  const folderGraph = new Map([...folders].map(([folder, targets]) => [folder, [...targets].sort()]));
  const folderCircles = importCircles(folderGraph).map((circle) => circle.join(' → '));
  return { deepImports, testingInProduct, folderCircles };
}

/** The front end's import graph, its files named relative to web/. */
function frontEndGraph(): Map<string, Import[]> {
  const files = sourceFiles(WEB_ROOT);
  const known = new Set(files);
  const graph = new Map<string, Import[]>();
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    const specifiers = importSpecifiers(text);
    const lazy = lazySpecifiers(text);
    const count = (list: readonly string[], specifier: string) => list.filter((other) => other === specifier).length;
    const imports: Import[] = [];
    for (const specifier of new Set(specifiers)) {
      const target = resolveImport(file, specifier, known);
      // Lazy only when no static import names the same module.
      const onlyLazy = count(lazy, specifier) === count(specifiers, specifier);
      if (target !== undefined) imports.push({ to: relative(WEB_ROOT, target), lazy: onlyLazy });
    }
    graph.set(relative(WEB_ROOT, file), imports);
  }
  return graph;
}

const targetsOf = (graph: ReadonlyMap<string, readonly Import[]>) =>
  new Map([...graph].map(([file, imports]) => [file, imports.map(({ to }) => to)]));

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
    const graph = targetsOf(frontEndGraph());
    expect(graph.size).toBeGreaterThan(50);
    const circles = importCircles(graph).map((circle) => circle.join(' → '));
    expect(circles).toEqual([]);
  });
});

describe('folder boundaries', () => {
  // A small front end that keeps every rule; each case plants one change into it.
  const KEPT: ReadonlyArray<readonly [string, readonly string[]]> = [
    ['src/main.tsx', ['app/index.ts', 'src/generated/app-context.ts']],
    ['app/index.ts', ['app/root.tsx']],
    ['app/root.tsx', ['notes/index.ts', 'shell/index.ts']],
    ['notes/index.ts', ['notes/list/list.ts']],
    ['notes/list/list.ts', ['notes/list/row.ts', 'shell/index.ts']],
    ['notes/list/row.ts', []],
    ['notes/list/list.test.ts', ['notes/list/list.ts', 'shell/testing/index.ts']],
    ['shell/index.ts', ['shell/bridge.ts']],
    ['shell/bridge.ts', ['src/generated/app-context.ts']],
    ['shell/testing/index.ts', ['shell/testing/fake-bridge.ts']],
    ['shell/testing/fake-bridge.ts', ['shell/index.ts']],
    ['src/generated/app-context.ts', []],
  ];
  const graphOf = (from?: string, planted?: Import) =>
    new Map(
      KEPT.map(([file, targets]) => [
        file,
        [...targets.map((to): Import => ({ to })), ...(file === from && planted !== undefined ? [planted] : [])],
      ]),
    );

  it('passes a tree whose folders are entered through their faces, tests using testing helpers', () => {
    expect(checkBoundaries(graphOf())).toEqual({
      deepImports: [],
      testingInProduct: [],
      folderCircles: [],
    });
  });

  it.each([
    {
      name: 'an import past a face',
      from: 'app/root.tsx',
      to: 'notes/list/row.ts',
      lazy: false,
      expected: { deepImports: ['app/root.tsx → notes/list/row.ts'], testingInProduct: [], folderCircles: [] },
    },
    {
      name: 'an import of a generated file other than the context',
      from: 'shell/bridge.ts',
      to: 'src/generated/other.ts',
      lazy: false,
      expected: { deepImports: ['shell/bridge.ts → src/generated/other.ts'], testingInProduct: [], folderCircles: [] },
    },
    {
      name: 'a folder loop through faces',
      from: 'shell/bridge.ts',
      to: 'app/index.ts',
      lazy: false,
      expected: { deepImports: [], testingInProduct: [], folderCircles: ['app → notes → shell → app'] },
    },
    {
      name: 'a folder loop through a type-only import past a face',
      from: 'shell/bridge.ts',
      to: 'notes/list/row.ts',
      lazy: false,
      expected: {
        deepImports: ['shell/bridge.ts → notes/list/row.ts'],
        testingInProduct: [],
        folderCircles: ['notes → shell → notes'],
      },
    },
    {
      name: 'nothing for a lazy import of a module inside a folder',
      from: 'src/main.tsx',
      to: 'notes/list/row.ts',
      lazy: true,
      expected: { deepImports: [], testingInProduct: [], folderCircles: [] },
    },
    {
      name: 'a folder loop through a lazy import',
      from: 'shell/bridge.ts',
      to: 'app/root.tsx',
      lazy: true,
      expected: { deepImports: [], testingInProduct: [], folderCircles: ['app → notes → shell → app'] },
    },
    {
      name: 'nothing for a test that drives a higher folder',
      from: 'notes/list/list.test.ts',
      to: 'app/index.ts',
      lazy: false,
      expected: { deepImports: [], testingInProduct: [], folderCircles: [] },
    },
    {
      name: 'a test helper imported by shipped code',
      from: 'notes/list/list.ts',
      to: 'shell/testing/index.ts',
      lazy: false,
      expected: {
        deepImports: [],
        testingInProduct: ['notes/list/list.ts → shell/testing/index.ts'],
        folderCircles: [],
      },
    },
    {
      name: 'a test helper reached past its face',
      from: 'notes/list/list.test.ts',
      to: 'shell/testing/fake-bridge.ts',
      lazy: false,
      expected: {
        deepImports: ['notes/list/list.test.ts → shell/testing/fake-bridge.ts'],
        testingInProduct: [],
        folderCircles: [],
      },
    },
  ])('reports $name', ({ from, to, lazy, expected }) => {
    expect(checkBoundaries(graphOf(from, { to, lazy }))).toEqual(expected);
  });

  it('are kept in the front end', () => {
    expect(checkBoundaries(frontEndGraph())).toEqual({ deepImports: [], testingInProduct: [], folderCircles: [] });
  });
});
