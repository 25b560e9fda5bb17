import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { EmbedError, OUTPUT_NAMES, buildTable, checkKeys, cxxStringLiteral } from '../embed-assets.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const embedder = path.join(repoRoot, 'tools', 'embed-assets.mjs');

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'embed-assets-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// Relative path -> content. Covers nested folders, an empty file, binary data, "@", a quote, non-ASCII,
// and names whose UTF-8 byte order differs from JavaScript's UTF-16 order.
const fixture = {
  'index.html': '<!doctype html><html lang="en"><head><title>Quillmark</title></head><body><div id="root"></div></body></html>',
  'assets/index-AbC123xy.js': 'export const answer = 42;\n'.repeat(200),
  'assets/index-Zz9_8-7w.css': 'body { margin: 0 }\n',
  'assets/128x128@2x-abcd1234.png': randomBytes(3000),
  'assets/empty-00000000.txt': '',
  'assets/deep/nested/file.json': '{"a":1}',
  'assets/quote"back\\slash.txt': 'odd name',
  'assets/caf\u00e9.txt': 'accent',
  'assets/\uffee.txt': 'halfwidth',
  'assets/\u{1f600}.txt': 'astral',
  'docs.html': '<p>docs</p>',
};

function makeDist(name, files) {
  const dist = path.join(scratch, name);
  for (const [relative, content] of Object.entries(files)) {
    const target = path.join(dist, relative);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, content);
  }
  fs.mkdirSync(dist, { recursive: true });
  return dist;
}

function runEmbedder(...args) {
  return spawnSync(process.execPath, [embedder, ...args], { encoding: 'utf8' });
}

// Reads back the C++ string literal the generator wrote (printable ASCII and octal escapes only).
function parseCxxString(literal) {
  const bytes = [];
  for (let i = 0; i < literal.length; i += 1) {
    if (literal[i] === '\\') {
      bytes.push(parseInt(literal.slice(i + 1, i + 4), 8));
      i += 3;
    } else {
      bytes.push(literal.charCodeAt(i));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

function readTable(outDir) {
  const source = fs.readFileSync(path.join(outDir, OUTPUT_NAMES.source), 'utf8');
  const rows = [...source.matchAll(/^ {4}\{"((?:[^"\\]|\\[0-7]{3})*)", (\d+)u, (\d+)u, (\d+)u\},$/gm)];
  return rows.map((row) => ({
    key: parseCxxString(row[1]),
    offset: Number(row[2]),
    length: Number(row[3]),
    size: Number(row[4]),
  }));
}

function expectedKeys(files) {
  return Object.keys(files)
    .map((relative) => `/${relative}`)
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

describe('embed-assets', () => {
  const dist = makeDist('dist', fixture);
  const outDir = path.join(scratch, 'out');

  before(() => {
    const run = runEmbedder('--dist', dist, '--out-dir', outDir);
    assert.equal(run.status, 0, run.stderr);
  });

  it('stores every file under its URL key, sorted bytewise, and each blob decompresses to the original', () => {
    const table = readTable(outDir);
    assert.deepEqual(
      table.map((entry) => entry.key),
      expectedKeys(fixture),
    );
    const blob = fs.readFileSync(path.join(outDir, OUTPUT_NAMES.blob));
    let expectedOffset = 0;
    for (const entry of table) {
      assert.equal(entry.offset, expectedOffset, entry.key);
      expectedOffset += entry.length;
      const original = Buffer.from(fixture[entry.key.slice(1)]);
      const restored = zlib.brotliDecompressSync(blob.subarray(entry.offset, entry.offset + entry.length));
      assert.equal(entry.size, original.length, entry.key);
      assert.ok(restored.equals(original), `content of ${entry.key}`);
    }
    assert.equal(expectedOffset, blob.length);
  });

  it('writes an assembly file that includes the blob read-only and marks the stack non-executable', () => {
    const assembly = fs.readFileSync(path.join(outDir, OUTPUT_NAMES.assembly), 'utf8');
    assert.match(assembly, /\.section \.rodata\.\S+,"a",@progbits/);
    assert.ok(assembly.includes(`.incbin "${path.join(outDir, OUTPUT_NAMES.blob)}"`));
    assert.ok(assembly.includes('.section .note.GNU-stack,"",@progbits'));
  });

  it('leaves no temporary files behind', () => {
    assert.deepEqual(fs.readdirSync(outDir).sort(), Object.values(OUTPUT_NAMES).sort());
  });

  it('refuses a build without /index.html and leaves existing outputs untouched', () => {
    const before = Object.values(OUTPUT_NAMES).map((name) => fs.readFileSync(path.join(outDir, name)));
    const pageless = makeDist('pageless', { 'assets/index-AbC123xy.js': 'x', 'docs/index.html': 'not the page' });
    const run = runEmbedder('--dist', pageless, '--out-dir', outDir);
    assert.equal(run.status, 1);
    assert.match(run.stderr, /has no \/index\.html/);
    const after = Object.values(OUTPUT_NAMES).map((name) => fs.readFileSync(path.join(outDir, name)));
    assert.deepEqual(after, before);
    assert.deepEqual(fs.readdirSync(outDir).sort(), Object.values(OUTPUT_NAMES).sort());
  });

  it('writes nothing into a fresh output folder when refusing', () => {
    const pageless = makeDist('pageless-2', { 'other.html': 'x' });
    const freshOut = path.join(scratch, 'fresh-out');
    const run = runEmbedder('--dist', pageless, '--out-dir', freshOut);
    assert.equal(run.status, 1);
    assert.deepEqual(fs.existsSync(freshOut) ? fs.readdirSync(freshOut) : [], []);
  });

  it('refuses duplicate keys', () => {
    assert.throws(() => checkKeys(['/index.html', '/a.js', '/a.js']), (error) => {
      assert.ok(error instanceof EmbedError);
      assert.match(error.message, /duplicate key \/a\.js/);
      return true;
    });
    assert.throws(
      () => buildTable([{ key: '/index.html', content: Buffer.from('a') }, { key: '/index.html', content: Buffer.from('b') }]),
      /duplicate key/,
    );
  });

  it('refuses file names that are not UTF-8', () => {
    const bad = makeDist('bad-name', { 'index.html': 'x' });
    fs.writeFileSync(Buffer.concat([Buffer.from(`${bad}/`), Buffer.from([0x66, 0xff, 0x2e, 0x6a, 0x73])]), 'x');
    const run = runEmbedder('--dist', bad, '--out-dir', path.join(scratch, 'bad-out'));
    assert.equal(run.status, 1);
    assert.match(run.stderr, /not valid UTF-8/);
  });

  it('reports bad arguments and a missing dist folder clearly', () => {
    const cases = [
      { args: ['--dist', dist], message: /usage/ },
      { args: ['--dist', path.join(scratch, 'nope'), '--out-dir', outDir], message: /build folder not found/ },
      { args: ['--dist', dist, '--out-dir', outDir, '--namespace', 'bad name'], message: /not a C\+\+ namespace/ },
      { args: ['--dist', dist, '--out-dir', outDir, '--bogus', 'x'], message: /unexpected argument --bogus/ },
    ];
    for (const { args, message } of cases) {
      const run = runEmbedder(...args);
      assert.equal(run.status, 1, args.join(' '));
      assert.match(run.stderr, message, args.join(' '));
    }
  });

  it('escapes keys so the C++ literal holds exactly the UTF-8 bytes', () => {
    for (const key of ['/a"b', '/a\\b', '/\u00e9', '/\u00e9a1', '/tab\there', '/??=']) {
      assert.equal(parseCxxString(cxxStringLiteral(key).slice(1, -1)), key);
    }
  });
});

function findCompiler() {
  for (const name of ['c++', 'g++', 'clang++']) {
    if (spawnSync(name, ['--version']).status === 0) return name;
  }
  return undefined;
}

const compiler = findCompiler();
const haveHeaders = fs.existsSync('/usr/include/tl/expected.hpp');

describe('generated C++', { skip: compiler === undefined || !haveHeaders ? 'no C++ compiler or tl-expected headers' : false }, () => {
  it('compiles warning-free and serves every blob from the linked program', () => {
    const dist = makeDist('dist-cxx', fixture);
    const outDir = path.join(scratch, 'out-cxx');
    const run = runEmbedder('--dist', dist, '--out-dir', outDir, '--namespace', 'quillmark::test_assets');
    assert.equal(run.status, 0, run.stderr);
    const probe = path.join(outDir, 'probe.cpp');
    fs.writeFileSync(
      probe,
      `#include <algorithm>
#include <cstdio>
#include "shell/core/assets.hpp"
namespace quillmark::test_assets { const shell::AssetTable& embedded_assets(); }
int main()
{
    const auto files = quillmark::test_assets::embedded_assets().files;
    const bool sorted = std::is_sorted(files.begin(), files.end(),
        [](const shell::EmbeddedFile& a, const shell::EmbeddedFile& b) { return a.key < b.key; });
    if (!sorted) return 2;
    // One record per file: key length, key, size, compressed length, compressed bytes.
    for (const auto& file : files) {
        std::printf("%zu:", file.key.size());
        std::fwrite(file.key.data(), 1, file.key.size(), stdout);
        std::printf("%zu:%zu:", file.size, file.compressed.size());
        std::fwrite(file.compressed.data(), 1, file.compressed.size(), stdout);
    }
    return 0;
}
`,
    );
    const program = path.join(outDir, 'probe');
    execFileSync(compiler, [
      '-std=c++20', '-Wall', '-Wextra', '-Wpedantic', '-Wshadow', '-Wconversion', '-Wold-style-cast', '-Werror',
      '-I', repoRoot, probe, path.join(outDir, OUTPUT_NAMES.source), path.join(outDir, OUTPUT_NAMES.assembly),
      '-o', program,
    ], { stdio: 'pipe' });
    const output = execFileSync(program);
    const seen = [];
    let at = 0;
    const readNumber = () => {
      const colon = output.indexOf(0x3a, at);
      const value = Number(output.subarray(at, colon).toString('latin1'));
      at = colon + 1;
      return value;
    };
    while (at < output.length) {
      const keyLength = readNumber();
      const key = output.subarray(at, at + keyLength).toString('utf8');
      at += keyLength;
      const size = readNumber();
      const compressedLength = readNumber();
      const restored = zlib.brotliDecompressSync(output.subarray(at, at + compressedLength));
      at += compressedLength;
      const original = Buffer.from(fixture[key.slice(1)]);
      assert.equal(size, original.length, key);
      assert.ok(restored.equals(original), `content of ${key}`);
      seen.push(key);
    }
    assert.deepEqual(seen, expectedKeys(fixture));
  });
});
