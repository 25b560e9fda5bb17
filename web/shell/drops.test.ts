import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DROP_ACTIVE_CLASS, droppedText, installDropCapture } from './drops';
import type { DragDropEvent } from './window';

// The page: an editable note editor on the right half, the sidebar on the left.
beforeEach(() => {
  document.body.innerHTML = `
    <aside class="sidebar"><span id="tree">Notes</span></aside>
    <div class="ProseMirror" contenteditable="true"><p id="para">Text</p></div>`;
  Object.defineProperty(document, 'elementFromPoint', {
    configurable: true,
    value: (x: number) => document.getElementById(x < 100 ? 'tree' : 'para'),
  });
});
const removers: Array<() => void> = [];
afterEach(() => {
  for (const remove of removers.splice(0)) remove();
  document.body.innerHTML = '';
  document.body.className = '';
});

const SIDEBAR = { x: 40, y: 50 };
const EDITOR = { x: 400, y: 50 };

function setUp(ratio = 1) {
  let native: (event: DragDropEvent) => void = () => undefined;
  const deps = {
    document,
    onNativeDrag: vi.fn(async (handler: (event: DragDropEvent) => void) => {
      native = handler;
      return () => undefined;
    }),
    devicePixelRatio: () => ratio,
    capturePaths: vi.fn(async (_paths: readonly string[]) => 'id'),
    captureText: vi.fn(async (_text: string) => 'id'),
    reportFailure: vi.fn(),
  };
  const remove = installDropCapture(deps);
  removers.push(remove);
  return { deps, remove, native: (event: DragDropEvent) => native(event) };
}

function dragEvent(type: string, data: Record<string, string> | null, target: Element | null = document.body) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const transfer = data === null ? null : { types: Object.keys(data), getData: (format: string) => data[format] ?? '' };
  Object.defineProperty(event, 'dataTransfer', { value: transfer });
  Object.defineProperty(event, 'relatedTarget', { value: null });
  (target ?? document).dispatchEvent(event);
  return event;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const highlighted = () => document.body.classList.contains(DROP_ACTIVE_CLASS);

describe('dropped files', () => {
  const PNGS = ['/home/u/a.png', '/home/u/b.PNG', '/home/u/c.png'];
  it.each([
    ['three PNGs over the editable editor are left to the editor', PNGS, EDITOR, null],
    ['three PNGs over the sidebar are captured', PNGS, SIDEBAR, PNGS],
    ['a PNG and a PDF over the editor are both captured', ['/a.png', '/b.pdf'], EDITOR, ['/a.png', '/b.pdf']],
    ['an empty drop captures nothing', [], SIDEBAR, null],
  ])('%s', async (_name, paths, position, captured) => {
    const { deps, native } = setUp();
    await settle();
    native({ type: 'enter', paths, position });
    expect(highlighted()).toBe(captured !== null);
    native({ type: 'drop', paths, position });
    expect(highlighted()).toBe(false);
    if (captured === null) expect(deps.capturePaths).not.toHaveBeenCalled();
    else expect(deps.capturePaths).toHaveBeenCalledWith(captured);
  });

  it('positions are physical pixels: divided by the device pixel ratio', async () => {
    const { deps, native } = setUp(2);
    await settle();
    // 400 physical pixels are 200 points: still over the editor.
    native({ type: 'drop', paths: ['/a.png'], position: { x: 400, y: 100 } });
    expect(deps.capturePaths).not.toHaveBeenCalled();
    // 150 physical pixels are 75 points: over the sidebar.
    native({ type: 'drop', paths: ['/a.png'], position: { x: 150, y: 100 } });
    expect(deps.capturePaths).toHaveBeenCalledWith(['/a.png']);
  });

  it('a refused capture becomes a notice', async () => {
    const { deps, native } = setUp();
    deps.capturePaths.mockRejectedValueOnce('CAPTURE_TOO_LARGE');
    await settle();
    native({ type: 'drop', paths: ['/big.mov'], position: SIDEBAR });
    await settle();
    expect(deps.reportFailure).toHaveBeenCalledWith('CAPTURE_TOO_LARGE');
  });

  it('a file drag the host reports with paths is never taken as text', async () => {
    const { deps, native } = setUp();
    await settle();
    native({ type: 'enter', paths: ['/home/u/report.pdf'], position: SIDEBAR });
    const drop = dragEvent('drop', { 'text/uri-list': '', 'text/plain': '/home/u/report.pdf' });
    native({ type: 'drop', paths: ['/home/u/report.pdf'], position: SIDEBAR });
    expect(drop.defaultPrevented).toBe(false);
    expect(deps.captureText).not.toHaveBeenCalled();
    expect(deps.capturePaths).toHaveBeenCalledTimes(1);
  });
});

describe('dropped text', () => {
  it('text from another application over the sidebar is captured with an empty title', async () => {
    const { deps } = setUp();
    const over = dragEvent('dragover', { 'text/plain': '  a thought  ' }, document.getElementById('tree'));
    expect(over.defaultPrevented).toBe(true);
    expect(highlighted()).toBe(true);
    const drop = dragEvent('drop', { 'text/plain': '  a thought  ' }, document.getElementById('tree'));
    expect(drop.defaultPrevented).toBe(true);
    expect(highlighted()).toBe(false);
    expect(deps.captureText).toHaveBeenCalledWith('a thought');
  });

  it('a URI list gives its first line that is not a comment', () => {
    const data = {
      getData: (f: string) =>
        f === 'text/uri-list' ? '# from a browser\r\n\r\nhttps://example.org/a\nhttps://b' : 'x',
    };
    expect(droppedText(data)).toBe('https://example.org/a');
  });

  it.each([
    ['a drag that started inside the page', 'inside'],
    ['a drop inside the editor', 'editor'],
    ['a drag carrying files', 'files'],
    ['a drag without text', 'html'],
  ])('%s is not captured', (_name, kind) => {
    const { deps } = setUp();
    if (kind === 'inside') dragEvent('dragstart', {}, document.getElementById('tree'));
    const data: Record<string, string> =
      kind === 'files'
        ? { Files: '', 'text/plain': 'x' }
        : kind === 'html'
          ? { 'text/html': '<b>x</b>' }
          : { 'text/plain': 'x' };
    const target = document.getElementById(kind === 'editor' ? 'para' : 'tree');
    const drop = dragEvent('drop', data, target);
    expect(drop.defaultPrevented).toBe(false);
    expect(deps.captureText).not.toHaveBeenCalled();
  });

  it('removing the capture removes its handlers', () => {
    const { deps, remove } = setUp();
    remove();
    dragEvent('drop', { 'text/plain': 'x' }, document.getElementById('tree'));
    expect(deps.captureText).not.toHaveBeenCalled();
  });
});
