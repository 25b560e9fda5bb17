#!/usr/bin/env node
// Lists the type casts (`x as T` and `<T>x`, leaving out `as const`) in the front end's non-test code, per file
// and in all, so the casts left outside decoders can be found and typed away. A measuring aid, not a gate.
//
//   node tools/count-casts.mjs [--list]
//
// Test files, test helpers (testing/ folders, test-*.ts, *-test-helpers.ts) and the benchmarks (web/bench) are left
// out. --list prints each cast with its place and the function that holds it.

import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('../web/', import.meta.url));
const ts = createRequire(join(WEB, 'package.json'))('typescript');

const SKIPPED_DIRS = new Set(['node_modules', 'dist', 'testing', 'bench', 'generated']);

function isCounted(name) {
  return /\.tsx?$/.test(name) && !/\.d\.ts$/.test(name) && !/\.test\.tsx?$/.test(name) && !/^test-|-test-helpers\.ts$/.test(name);
}

function* sourceFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (!SKIPPED_DIRS.has(entry.name)) yield* sourceFiles(join(dir, entry.name));
    } else if (isCounted(entry.name)) {
      yield join(dir, entry.name);
    }
  }
}

function isConstAssertion(node) {
  return ts.isTypeReferenceNode(node.type) && ts.isIdentifier(node.type.typeName) && node.type.typeName.text === 'const';
}

function enclosingFunctionName(node) {
  for (let at = node.parent; at; at = at.parent) {
    if ((ts.isFunctionDeclaration(at) || ts.isMethodDeclaration(at)) && at.name) return at.name.getText();
    if ((ts.isArrowFunction(at) || ts.isFunctionExpression(at)) && ts.isVariableDeclaration(at.parent)) {
      return at.parent.name.getText();
    }
  }
  return '(top level)';
}

function castsIn(path) {
  const text = readFileSync(path, 'utf8');
  const kind = path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if ((ts.isAsExpression(node) || ts.isTypeAssertionExpression(node)) && !isConstAssertion(node)) {
      const { line } = source.getLineAndCharacterOfPosition(node.getStart());
      found.push({ line: line + 1, inside: enclosingFunctionName(node), text: node.getText().replace(/\s+/g, ' ') });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

const list = process.argv.includes('--list');
const perFile = [];
for (const path of sourceFiles(WEB)) {
  const casts = castsIn(path);
  if (casts.length > 0) perFile.push({ file: relative(WEB, path), casts });
}
perFile.sort((a, b) => b.casts.length - a.casts.length || a.file.localeCompare(b.file));
let total = 0;
for (const { file, casts } of perFile) {
  total += casts.length;
  console.log(`${String(casts.length).padStart(4)}  ${file}`);
  if (list) {
    for (const cast of casts) console.log(`        ${file}:${cast.line}  ${cast.inside}: ${cast.text.slice(0, 110)}`);
  }
}
console.log(`${String(total).padStart(4)}  in all (${perFile.length} files)`);
