// Pictures coming in: a chosen, pasted or dropped file is made small, registered and inserted as a picture block;
// copied pictures leave with their data: URLs, so a note pasted into after the first one closed still has them.
import { type Editor, Extension } from '@tiptap/core';
import { DOMSerializer, type Fragment, type Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';

import { prepareImageForEmbed } from '../media/image-embed';
import { type EmbeddedImageRegistry, swapDataUrlsForAddresses } from './embedded-images';
import { adoptForeignPictures, foreignPictureSources, type PictureAdopter, redrawPicture } from './foreign-pictures';

export type PicturePreparer = (file: Blob) => Promise<string | null>;

export interface PictureInputOptions {
  registry: EmbeddedImageRegistry | null;
  prepare: PicturePreparer;
  adopt: PictureAdopter;
}

/**
 * Inserts a picture file at the selection, or under `dropPoint`. Resolves true when the file was a picture (even
 * when it could not be prepared: that is skipped without a message), false otherwise.
 */
export async function insertPictureFile(
  editor: Editor,
  registry: EmbeddedImageRegistry,
  file: Blob,
  prepare: PicturePreparer = prepareImageForEmbed,
  dropPoint?: { left: number; top: number },
): Promise<boolean> {
  if (!file.type.startsWith('image/')) return false;
  try {
    const dataUrl = await prepare(file);
    if (dataUrl === null || editor.isDestroyed) return true;
    const address = registry.register(dataUrl);
    if (address === null) return true;
    let chain = editor.chain();
    if (dropPoint !== undefined) {
      try {
        const position = editor.view.posAtCoords(dropPoint);
        if (position !== null) chain = chain.setTextSelection(position.pos);
      } catch {
        // The drop point is outside the document: insert at the selection.
      }
    }
    chain
      .insertContent({ type: 'image', attrs: { src: address } })
      .focus()
      .run();
  } catch {
    // A picture that cannot be inserted is skipped.
  }
  return true;
}

// A file dragged from a file manager: the web view hides its address and gives no bytes. The host reports the
// drop with its path instead; the toolkit must not insert the empty link the web view offers in its place.
function isHiddenFileDrop(data: DataTransfer | null): boolean {
  return data !== null && data.types.includes('text/uri-list') && data.getData('text/uri-list') === '';
}

function firstPictureItem(data: DataTransfer | null): File | null | undefined {
  if (data === null) return undefined;
  const item = [...data.items].find((entry) => entry.kind === 'file' && entry.type.startsWith('image/'));
  if (item === undefined) return undefined;
  return item.getAsFile();
}

/** Serialises copied content with every registered blob: address turned back into its data: URL. */
function dataUrlClipboardSerializer(schema: Schema, registry: EmbeddedImageRegistry): DOMSerializer {
  const base = DOMSerializer.fromSchema(schema);
  class DataUrlSerializer extends DOMSerializer {
    override serializeFragment(
      fragment: Fragment,
      options?: { document?: Document },
      target?: HTMLElement | DocumentFragment,
    ): HTMLElement | DocumentFragment {
      const out = super.serializeFragment(fragment, options, target);
      for (const picture of out.querySelectorAll('img[src^="blob:"]')) {
        const url = registry.dataUrlFor(picture.getAttribute('src') ?? '');
        if (url !== undefined) picture.setAttribute('src', url);
      }
      return out;
    }
  }
  return new DataUrlSerializer(base.nodes, base.marks);
}

export const PictureInput = Extension.create<PictureInputOptions>({
  name: 'pictureInput',

  addOptions() {
    return { registry: null, prepare: prepareImageForEmbed, adopt: redrawPicture };
  },

  addProseMirrorPlugins() {
    const { registry, prepare, adopt } = this.options;
    const editor = this.editor;
    if (registry === null) return [];
    return [
      new Plugin({
        key: new PluginKey('pictureInput'),
        props: {
          clipboardSerializer: dataUrlClipboardSerializer(editor.schema, registry),
          // Pasted HTML carrying pictures as data: URLs gets them registered like stored HTML.
          transformPastedHTML: (html) => swapDataUrlsForAddresses(html, registry),
          // Pictures the web view pasted under blob: addresses of its own (one copied in another program).
          transformPasted: (slice) => {
            const foreign = foreignPictureSources(slice.content, registry);
            if (foreign.length > 0) setTimeout(() => void adoptForeignPictures(editor, registry, foreign, adopt), 0);
            return slice;
          },
          handlePaste: (_view, event) => {
            const file = firstPictureItem(event.clipboardData);
            if (file === undefined || file === null) return false;
            void insertPictureFile(editor, registry, file, prepare);
            return true;
          },
          handleDrop: (_view, event, _slice, moved) => {
            if (moved) return false;
            const files = [...(event.dataTransfer?.files ?? [])];
            const picture = files.find((file) => file.type.startsWith('image/'));
            if (picture === undefined) {
              if (!isHiddenFileDrop(event.dataTransfer)) return false;
              event.preventDefault();
              return true;
            }
            event.preventDefault();
            void insertPictureFile(editor, registry, picture, prepare, { left: event.clientX, top: event.clientY });
            return true;
          },
        },
      }),
    ];
  },
});
