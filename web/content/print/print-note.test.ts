import { describe, expect, it, vi } from 'vitest';

import { HOSTILE_STORED_HTML } from '../testing';
import { composePrintDocument, escapeHtml, printDocumentOf, printNote } from './print-note';

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('the printed document', () => {
  it('escapes only the characters that open markup', () => {
    expect(escapeHtml(`a & b < c > d "e" 'f'`)).toBe(`a &amp; b &lt; c &gt; d "e" 'f'`);
  });

  it('shows a title with "<" and "&" literally in the heading and the document title', () => {
    const doc = parse(composePrintDocument('A & <b>', '<p>x</p>'));
    expect(doc.title).toBe('A & <b>');
    expect(doc.querySelector('h1')?.textContent).toBe('A & <b>');
    expect(doc.querySelector('h1 b')).toBeNull();
  });

  it('lays the document out one element per line with its four rules', () => {
    const lines = composePrintDocument('T', '<p>x</p>').split('\n');
    expect(lines.slice(0, 4)).toEqual(['<!DOCTYPE html>', '<html>', '<head>', '<meta charset="utf-8">']);
    expect(lines.filter((line) => line.startsWith('  '))).toHaveLength(4);
    expect(lines).toContain(
      '  pre { white-space: pre-wrap; word-wrap: break-word; font-family: inherit; font-size: 1rem; }',
    );
    expect(lines).toContain('  img { max-width: 100%; }');
    expect(lines.slice(-4)).toEqual(['<h1>T</h1>', '<p>x</p>', '</body>', '</html>']);
  });

  it('prints a to-do list or plain text once inside the pre element, as typed', () => {
    const text = 'Shopping\n☐ milk & <bread>\n☑ eggs > 6';
    const doc = parse(printDocumentOf({ title: 'List', bodyHtml: text, kind: 'plain' }));
    const pre = doc.querySelectorAll('pre');
    expect(pre).toHaveLength(1);
    expect(pre[0]?.textContent).toBe(text);
    expect(doc.querySelector('bread')).toBeNull();
  });

  it('prints rich HTML without what must never run or load', () => {
    const stored =
      '<p onclick="x()">Hi <img src="data:image/png;base64,AA" onerror="steal()"></p><script>alert(1)</script>' +
      '<link rel="stylesheet" href="http://127.0.0.1:1/x.css"><a href="javascript:alert(1)">link</a>';
    const doc = parse(printDocumentOf({ title: 'Rich', bodyHtml: stored, kind: 'rich' }));
    expect(doc.querySelector('script, link')).toBeNull();
    expect(doc.body.innerHTML).not.toMatch(/onclick|onerror|javascript:/);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA');
    expect(doc.querySelector('p')?.textContent).toBe('Hi ');
  });
});

describe('the printed body of hostile stored HTML', () => {
  it.each(HOSTILE_STORED_HTML)('$name', ({ html, gone, kept }) => {
    const doc = parse(printDocumentOf({ title: 'T', bodyHtml: html, kind: 'rich' }));
    expect(doc.body.innerHTML).not.toMatch(gone);
    expect(doc.head.querySelectorAll('meta, base, link, script')).toHaveLength(1); // only the document's charset
    expect(doc.body.textContent).toContain(kept);
  });
});

describe('printNote', () => {
  it('sends the document to the print command', async () => {
    const invoke = vi.fn(async () => null);
    await printNote({ title: 'T', bodyHtml: 'x', kind: 'plain' }, invoke);
    expect(invoke).toHaveBeenCalledWith('print_html', {
      html: printDocumentOf({ title: 'T', bodyHtml: 'x', kind: 'plain' }),
    });
  });

  it('ends quietly when printing fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(
      printNote({ title: 'T', bodyHtml: 'x', kind: 'plain' }, async () =>
        Promise.reject(new Error('print channel closed before result')),
      ),
    ).resolves.toBeUndefined();
  });
});
