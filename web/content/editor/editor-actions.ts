// Changes the toolbar and the bars make to a document, kept apart from the buttons so they can be tested alone.
import type { Editor } from '@tiptap/core';
import type { CroppedImage } from '../media/crop-rotate';
import type { EmbeddedImageRegistry } from './embedded-images';

export type AskForText = (message: string, offered: string) => string | null;

/** A text attribute of a mark at the selection; null where the mark or its attribute is missing or not text. */
export function markText(editor: Editor, mark: string, attribute: string): string | null {
  const value: unknown = editor.getAttributes(mark)[attribute];
  return typeof value === 'string' ? value : null;
}

/**
 * Asks for a link address: cancelling changes nothing, an answer of white space removes the link around the
 * selection, another answer links the selection (the whole link when the cursor stands in one). An address the
 * link rule refuses changes nothing.
 */
export function editLink(editor: Editor, ask: AskForText, message: string): void {
  const current = markText(editor, 'link', 'href');
  const answer = ask(message, current ?? 'https://');
  if (answer === null) return;
  const href = answer.trim();
  if (href === '') {
    editor.chain().focus().extendMarkRange('link').unsetLink().run();
    return;
  }
  const chain = editor.chain().focus();
  if (editor.isActive('link')) chain.extendMarkRange('link');
  chain.setLink({ href }).run();
}

/**
 * Puts an edited picture in place of the one at `position`, when it is still there with the same source. A set
 * width is scaled by how much of the source's width is left. The old picture stays in the undo history.
 */
export function applyEditedPicture(
  editor: Editor,
  registry: EmbeddedImageRegistry,
  position: number,
  originalSrc: string,
  result: CroppedImage,
): boolean {
  const node = editor.state.doc.nodeAt(position);
  if (node === null || node.type.name !== 'image' || node.attrs['src'] !== originalSrc) return false;
  const address = registry.register(result.dataUrl);
  if (address === null) return false;
  const width: unknown = node.attrs['width'];
  const scaled =
    typeof width === 'number' && result.sourceWidth > 0
      ? Math.max(1, Math.round((width * result.width) / result.sourceWidth))
      : width;
  const tr = editor.state.tr.setNodeMarkup(position, undefined, { ...node.attrs, src: address, width: scaled });
  editor.view.dispatch(tr);
  editor.commands.setNodeSelection(position);
  return true;
}

/** Removes every column width of the table around the selection, as one change. */
export function fitTableToWidth(editor: Editor): boolean {
  const { $from } = editor.state.selection;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    const table = $from.node(depth);
    if (table.type.name !== 'table') continue;
    const start = $from.start(depth);
    const tr = editor.state.tr;
    table.descendants((node, offset) => {
      if (node.attrs['colwidth'] !== undefined && node.attrs['colwidth'] !== null) {
        tr.setNodeMarkup(start + offset, undefined, { ...node.attrs, colwidth: null });
      }
      return node.type.name === 'table' || node.type.name === 'tableRow';
    });
    if (!tr.docChanged) return false;
    editor.view.dispatch(tr);
    return true;
  }
  return false;
}

/** Whether any cell of the table around the selection has a set column width. */
export function tableHasWidths(editor: Editor): boolean {
  const { $from } = editor.state.selection;
  for (let depth = $from.depth; depth > 0; depth -= 1) {
    const table = $from.node(depth);
    if (table.type.name !== 'table') continue;
    let found = false;
    table.descendants((node) => {
      const widths: unknown = node.attrs['colwidth'];
      if (Array.isArray(widths) && widths.some((width) => typeof width === 'number' && width > 0)) found = true;
      return !found && (node.type.name === 'table' || node.type.name === 'tableRow');
    });
    return found;
  }
  return false;
}
