import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { openTestEditor, type TestEditor } from './editor-test-helpers';
import { EditorToolbar } from './editor-toolbar';

let made: TestEditor | null = null;
beforeEach(() => {
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(() => {
  cleanup();
  made?.close();
  made = null;
});

function toolbarOver(html: string, props: Partial<Parameters<typeof EditorToolbar>[0]> = {}) {
  made = openTestEditor(html);
  made.editor.commands.focus('end');
  render(<EditorToolbar editor={made.editor} {...props} />);
  return made;
}

describe('the formatting toolbar', () => {
  it('without an editor is an empty hidden bar', () => {
    const { container } = render(<EditorToolbar editor={null} />);
    const bar = container.querySelector('[role="toolbar"]') as HTMLElement;
    expect(bar.hidden).toBe(true);
    expect(bar.children).toHaveLength(0);
  });

  it('names its buttons, announces toggles and menus, and follows the selection', async () => {
    const { editor } = toolbarOver('<p>text</p>');
    expect(screen.getByRole('toolbar', { name: 'Formatting toolbar' })).toBeTruthy();
    const bold = screen.getByRole('button', { name: 'Bold' });
    expect(bold.getAttribute('title')).toBe('Bold');
    expect(bold.getAttribute('aria-pressed')).toBe('false');
    const insert = screen.getByRole('button', { name: 'Insert' });
    expect(insert.getAttribute('aria-haspopup')).toBe('menu');
    expect(insert.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(bold);
    await act(() => {
      editor.commands.insertContent('x');
    });
    expect(screen.getByRole('button', { name: 'Bold' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Alignment: Align left' })).toBeTruthy();
  });

  it('inserts a 3 by 3 table with a header row, then offers the table menu', async () => {
    const { stored } = toolbarOver('<p></p>');
    fireEvent.click(screen.getByRole('button', { name: 'Insert table' }));
    expect((stored().match(/<th/g) ?? []).length).toBe(3);
    expect((stored().match(/<td/g) ?? []).length).toBe(6);
    const options = await screen.findByRole('button', { name: 'Table options' });
    fireEvent.click(options);
    const menu = await screen.findByRole('menu', { name: 'Table options' });
    const labels = [...menu.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent);
    expect(labels).toEqual([
      'Add row above',
      'Add row below',
      'Header row',
      'Delete row',
      'Add column left',
      'Add column right',
      'Header column',
      'Delete column',
      'Merge cells',
      'Split cell',
      'Header cell',
      'Delete table',
    ]);
    expect(menu.querySelectorAll('[role="separator"]')).toHaveLength(3);
  });

  it('offers "Image…" only with a picture handler, and colours from the palette', async () => {
    toolbarOver('<p>text</p>');
    fireEvent.click(screen.getByRole('button', { name: 'Insert' }));
    expect(screen.queryByRole('menuitem', { name: 'Image…' })).toBeNull();
    cleanup();
    made?.close();
    const { editor, stored } = toolbarOver('<p>text</p>', { onInsertImage: vi.fn() });
    fireEvent.click(screen.getByRole('button', { name: 'Insert' }));
    expect(screen.getByRole('menuitem', { name: 'Image…' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Insert' }));
    editor.commands.selectAll();
    fireEvent.click(screen.getByRole('button', { name: 'Text color' }));
    const swatches = screen.getAllByRole('menuitemradio');
    expect(swatches.map((swatch) => swatch.getAttribute('aria-label'))).toEqual([
      'Default',
      'Gray',
      'Brown',
      'Orange',
      'Yellow',
      'Green',
      'Blue',
      'Purple',
      'Pink',
      'Red',
    ]);
    expect(swatches[0]!.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(swatches[9]!);
    expect(stored()).toMatch(/^<p><span style="color: (#dc2626|rgb\(220, 38, 38\));">text<\/span><\/p>$/);
    expect(editor.getAttributes('textStyle')['color']).toBe('#dc2626');
  });

  it('asks for a link with the system prompt', () => {
    const { editor, stored } = toolbarOver('<p>text</p>');
    editor.commands.selectAll();
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(' https://example.org ');
    fireEvent.click(screen.getByRole('button', { name: 'Link' }));
    expect(prompt).toHaveBeenCalledWith('Link URL', 'https://');
    expect(stored()).toContain('href="https://example.org"');
  });

  it('shows the end group only with its handlers, with the attachment count', () => {
    toolbarOver('<p></p>', { onAttachmentsClick: vi.fn(), attachmentCount: 3 });
    expect(screen.queryByRole('button', { name: 'Share' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Attachments (3)' }).textContent).toContain('3');
  });
});
