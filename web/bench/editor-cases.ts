// Cases of the editors' view that need the real web view: clipboard and drop events carrying real files, layout
// measurements, and the time from a key press to the stored HTML.
import { SAMPLE_NOTE } from './editor-view';

// The shape of a bench case (cases.ts gathers them).
type BenchCase = (args: unknown) => Promise<unknown>;

// The editor of the view, once it exists (a view just shown may still be mounting it).
async function editorBench() {
  await until('the editor', () => (window.qmEditor?.handle?.editor ? true : undefined));
  const state = window.qmEditor!;
  const handle = state.handle!;
  return { state, handle, editor: handle.editor! };
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function until<T>(what: string, probe: () => T | undefined, limitMs = 5000): Promise<T> {
  const end = performance.now() + limitMs;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** A small picture file drawn here: a red square on blue. */
async function pictureFile(name = 'picture.png'): Promise<File> {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 48;
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#2563eb';
  context.fillRect(0, 0, 64, 48);
  context.fillStyle = '#dc2626';
  context.fillRect(8, 8, 20, 20);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  return new File([blob!], name, { type: 'image/png' });
}

function rectOf(element: Element | null) {
  if (element === null) return null;
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
}

const EDITING_CASES: Readonly<Record<string, BenchCase>> = {
  'editor-html': async () => (await editorBench()).handle.getHTML(),

  'editor-load': async (args) => {
    const { handle, editor, state } = await editorBench();
    const html = (args as { html?: string } | null)?.html ?? SAMPLE_NOTE;
    handle.setContent(html);
    editor.commands.focus('end');
    state.updates.length = 0;
    await frame();
    return handle.getHTML();
  },

  /** Rectangles of what a test points at, in CSS pixels of the page. */
  'editor-rects': async (args) => {
    await frame();
    const selectors = args as Record<string, string>;
    return Object.fromEntries(
      Object.entries(selectors).map(([key, selector]) => [key, rectOf(document.querySelector(selector))]),
    );
  },

  'editor-paste-picture-with-html': async () => {
    const { editor, state } = await editorBench();
    editor.commands.focus('end');
    const data = new DataTransfer();
    data.setData('text/html', '<p>words from the page</p>');
    data.setData('text/plain', 'words from the page');
    data.items.add(await pictureFile());
    const before = state.updates.length;
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    editor.view.dom.dispatchEvent(event);
    await until('the picture', () => (state.updates.length > before ? true : undefined));
    await frame();
    return { html: (await editorBench()).handle.getHTML(), types: [...data.types], prevented: event.defaultPrevented };
  },

  /** Drops a picture file over the block at `index` of the document; answers which block the picture became. */
  'editor-drop-picture': async (args) => {
    const { editor, state } = await editorBench();
    const index = (args as { index: number }).index;
    const target = editor.view.dom.children[index] as HTMLElement;
    const rect = target.getBoundingClientRect();
    const data = new DataTransfer();
    data.items.add(await pictureFile());
    const before = state.updates.length;
    const point = { clientX: rect.left + 4, clientY: rect.top + rect.height / 2 };
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, ...point }));
    await until('the dropped picture', () => (state.updates.length > before ? true : undefined));
    const blocks = [...editor.view.dom.children].map(
      (child) => child.tagName.toLowerCase() + (child.classList.contains('qm-image') ? '.qm-image' : ''),
    );
    return { blocks, text: target.textContent };
  },

  /** The pictures' widths as stored and as shown, and the width of their column. */
  'editor-picture-widths': async () => {
    await frame();
    const { editor } = await editorBench();
    const shown = [...editor.view.dom.querySelectorAll<HTMLImageElement>('.qm-image img')].map(
      (img) => img.getBoundingClientRect().width,
    );
    const stored: unknown[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === 'image') stored.push(node.attrs['width']);
      return true;
    });
    const column = editor.view.dom.querySelector('.qm-image')?.getBoundingClientRect().width ?? 0;
    return { shown, stored, column };
  },

  /** A point of the block at `index` on the screen, for a drag from another program. */
  'editor-screen-point': async (args) => {
    const { editor } = await editorBench();
    const block = editor.view.dom.children[(args as { index: number }).index] as HTMLElement;
    const rect = block.getBoundingClientRect();
    const chromeX = window.outerWidth - window.innerWidth;
    const chromeY = window.outerHeight - window.innerHeight;
    return {
      x: Math.round(window.screenX + chromeX + rect.left + 12),
      y: Math.round(window.screenY + chromeY + rect.top + rect.height / 2),
      updates: window.qmEditor?.updates.length ?? 0,
    };
  },

  'editor-update-count': async () => window.qmEditor?.updates.length ?? 0,

  /** What the content security policy refused on this page so far. */
  'editor-refused': async () => window.qmEditor?.refused ?? [],

  /** The drops the host reported to the view. */
  'editor-host-drops': async () => window.qmEditor?.hostDrops ?? [],

  /** Records what the next paste event carries. */
  'editor-watch-paste': async () => {
    const record = window as unknown as { qmPasted?: unknown };
    record.qmPasted = null;
    document.addEventListener(
      'paste',
      (event) => {
        const data = event.clipboardData;
        record.qmPasted = data && {
          types: [...data.types],
          items: [...data.items].map((item) => `${item.kind}:${item.type}`),
          files: data.files.length,
        };
      },
      { capture: true, once: true },
    );
    return true;
  },

  'editor-pasted': async () => (window as unknown as { qmPasted?: unknown }).qmPasted ?? null,

  'editor-select-picture': async () => {
    const { editor } = await editorBench();
    let position = -1;
    editor.state.doc.descendants((node, pos) => {
      if (position < 0 && node.type.name === 'image') position = pos;
      return position < 0;
    });
    editor.chain().focus().setNodeSelection(position).run();
    await frame();
    return position;
  },

  'editor-cell-widths': async () => {
    const { editor } = await editorBench();
    const widths: unknown[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.name === 'tableCell' || node.type.name === 'tableHeader') widths.push(node.attrs['colwidth']);
      return true;
    });
    return { widths, canUndo: editor.can().undo() };
  },

  'editor-focus-cell': async () => {
    const { editor } = await editorBench();
    let position = -1;
    editor.state.doc.descendants((node, pos) => {
      if (position < 0 && node.type.name === 'paragraph' && node.textContent === 'Groceries') position = pos + 1;
      return position < 0;
    });
    editor.chain().focus().setTextSelection(position).run();
    await frame();
    return position;
  },
};

/** A JPEG of noise, about `bytes` long, different for each `seed`. */
async function noisePicture(seed: number, bytes: number): Promise<string> {
  const side = Math.round(Math.sqrt(bytes / 1.1));
  const canvas = document.createElement('canvas');
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext('2d')!;
  const image = context.createImageData(side, side);
  let state = seed * 2654435761 + 1;
  for (let index = 0; index < image.data.length; index += 1) {
    state = (state * 1103515245 + 12345) >>> 0;
    image.data[index] = index % 4 === 3 ? 255 : state >>> 24;
  }
  context.putImageData(image, 0, 0);
  return canvas.toDataURL('image/jpeg', 0.8);
}

const BENCH_TEXT = '<p>Minutes of the Tuesday meeting, with the figures we looked at and what we decided.</p>';

// The typing benchmarks: key presses to the screen and to the stored HTML.
const TYPING_CASES: Readonly<Record<string, BenchCase>> = {
  /** Loads a note of `pictures` noise JPEGs of about `bytes` each between paragraphs, and puts the cursor at its end. */
  'editor-bench-load': async (args: unknown) => {
    const { pictures, bytes } = args as { pictures: number; bytes: number };
    const parts: string[] = [];
    let total = 0;
    for (let index = 0; index < 20; index += 1) {
      parts.push(BENCH_TEXT);
      if (index < pictures) {
        const url = await noisePicture(index + 1, bytes);
        total += url.length;
        parts.push(`<img src="${url}" width="200">`);
      }
    }
    parts.push('<p>End</p>');
    const { handle, editor, state } = await editorBench();
    handle.setContent(parts.join(''));
    editor.commands.focus('end');
    await frame();
    state.updates.length = 0;
    state.keysAt.length = 0;
    state.paintsAt.length = 0;
    return { pictureBytes: total, htmlBytes: handle.getHTML().length };
  },

  /**
   * Once the keys are typed: the time from each key press to the next painted frame (`painted`), and from the last
   * key to the stored HTML the editor hands on once typing pauses (`handedOn`), in milliseconds.
   */
  'editor-bench-latencies': async () => {
    const { state } = await editorBench();
    const lastKey = state.keysAt.at(-1) ?? 0;
    const handedOn = await until(
      'the stored HTML after the last key',
      () => state.updates.find((update) => update.at > lastKey)?.at,
      30_000,
    );
    await until('a painted frame after each key', () =>
      state.paintsAt.length >= state.keysAt.length ? true : undefined,
    );
    const painted = state.keysAt.map((at, index) => state.paintsAt[index]! - at);
    return { painted, handedOn: handedOn - lastKey };
  },
};

export const EDITOR_CASES: Readonly<Record<string, BenchCase>> = { ...EDITING_CASES, ...TYPING_CASES };
