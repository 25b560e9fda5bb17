// A picture copied in another program reaches a paste in the web view with no file on the clipboard: the web
// view pastes it itself as a picture whose source is a blob: address of its own, which the editor then reads from
// the pasted content. That address dies with the page, so the picture would be lost once saved. Each such picture
// is drawn again while its address lives (the page's policy lets pictures, not fetches, load blob: addresses),
// encoded within the embedding limits and registered; one that cannot be is taken out again.
import type { Editor } from '@tiptap/core';
import type { Fragment } from '@tiptap/pm/model';

import { cropAndRotateImage } from '../media/crop-rotate';
import type { EmbeddedImageRegistry } from './embedded-images';

/** A picture at an address as a data: URL within the embedding limits, or null. */
export type PictureAdopter = (src: string) => Promise<string | null>;

export const redrawPicture: PictureAdopter = async (src) => {
  try {
    return (await cropAndRotateImage(src, { quarterTurns: 0 }))?.dataUrl ?? null;
  } catch {
    return null;
  }
};

/** Sources of pictures in `fragment` that are blob: addresses this editor did not make. */
export function foreignPictureSources(fragment: Fragment, registry: EmbeddedImageRegistry): string[] {
  const found = new Set<string>();
  fragment.descendants((node) => {
    const src = node.type.name === 'image' ? node.attrs['src'] : undefined;
    if (typeof src === 'string' && src.startsWith('blob:') && registry.dataUrlFor(src) === undefined) found.add(src);
    return true;
  });
  return [...found];
}

/** Replaces every picture whose source is `src` by the registered `address`, or removes them when it is null. */
function replaceSource(editor: Editor, src: string, address: string | null): void {
  if (editor.isDestroyed) return;
  const tr = editor.state.tr;
  const found: number[] = [];
  tr.doc.descendants((node, position) => {
    if (node.type.name === 'image' && node.attrs['src'] === src) found.push(position);
    return true;
  });
  for (const position of found.reverse()) {
    const node = tr.doc.nodeAt(position);
    if (node === null) continue;
    if (address === null) tr.delete(position, position + node.nodeSize);
    else tr.setNodeMarkup(position, undefined, { ...node.attrs, src: address });
  }
  if (tr.docChanged) editor.view.dispatch(tr);
}

/** Takes over the pasted pictures at `sources`: each becomes a picture kept in the note, or goes. */
export async function adoptForeignPictures(
  editor: Editor,
  registry: EmbeddedImageRegistry,
  sources: readonly string[],
  adopt: PictureAdopter = redrawPicture,
): Promise<void> {
  for (const src of sources) {
    const dataUrl = await adopt(src).catch(() => null);
    const address = dataUrl === null ? null : registry.register(dataUrl);
    replaceSource(editor, src, address);
  }
}
