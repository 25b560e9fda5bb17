// The picture block: a picture in a frame, placed at the left, in the middle or at the right of the column, with a
// handle that resizes it between 80 pixels and the column's width.
import type { Editor } from '@tiptap/core';
import Image from '@tiptap/extension-image';
import type { Node as DocNode } from '@tiptap/pm/model';
import { NodeSelection } from '@tiptap/pm/state';
import type { NodeView } from '@tiptap/pm/view';

export const MIN_IMAGE_WIDTH = 80;
export const IMAGE_ALIGNMENTS = ['left', 'center', 'right'] as const;
export type ImageAlignment = (typeof IMAGE_ALIGNMENTS)[number];

function pixelsAttribute(name: string) {
  return {
    default: null,
    parseHTML: (element: HTMLElement) => {
      const value = element.getAttribute(name);
      if (value === null || value.trim() === '') return null;
      return /^\d+$/.test(value.trim()) ? Number(value.trim()) : value;
    },
  };
}

/** The CSS width of a picture for its `width` attribute; '' leaves its natural width. */
export function imageWidthStyle(width: unknown): string {
  if (typeof width === 'number' && Number.isFinite(width)) return `${width}px`;
  if (typeof width === 'string' && width.trim() !== '') return /^\d+$/.test(width.trim()) ? `${width.trim()}px` : width;
  return '';
}

/** The new width while the handle moves: the start plus the distance, between 80 pixels and the column. */
export function clampedImageWidth(startWidth: number, moved: number, limit: number): number {
  return Math.min(Math.max(Math.round(startWidth + moved), MIN_IMAGE_WIDTH), Math.max(MIN_IMAGE_WIDTH, limit));
}

class PictureView implements NodeView {
  readonly dom: HTMLElement;
  private readonly frame: HTMLElement;
  private readonly picture: HTMLImageElement;
  private readonly handle: HTMLElement;
  private node: DocNode;
  private resizing = false;

  constructor(
    node: DocNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
    private readonly pictureClass: string,
  ) {
    this.node = node;
    this.dom = document.createElement('div');
    this.dom.className = 'qm-image';
    this.frame = document.createElement('div');
    this.frame.className = 'qm-image-frame';
    this.picture = document.createElement('img');
    this.picture.draggable = false;
    this.handle = document.createElement('span');
    this.handle.className = 'qm-image-handle';
    this.handle.setAttribute('aria-hidden', 'true');
    this.frame.append(this.picture, this.handle);
    this.dom.append(this.frame);
    this.picture.addEventListener('mousedown', this.onPicturePress);
    this.handle.addEventListener('pointerdown', this.onHandlePress);
    this.render();
  }

  private render(): void {
    const attrs = this.node.attrs;
    this.dom.dataset['align'] = String(attrs['align'] ?? 'left');
    this.picture.className = this.pictureClass;
    const src = String(attrs['src'] ?? '');
    if (this.picture.getAttribute('src') !== src) this.picture.setAttribute('src', src);
    for (const name of ['alt', 'title'] as const) {
      const value = attrs[name];
      if (typeof value === 'string') this.picture.setAttribute(name, value);
      else this.picture.removeAttribute(name);
    }
    if (!this.resizing) this.picture.style.width = imageWidthStyle(attrs['width']);
  }

  update(node: DocNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  selectNode(): void {
    this.frame.classList.add('selected');
  }

  deselectNode(): void {
    this.frame.classList.remove('selected');
  }

  // Only the handle's own events are the view's; everything else is the editor's.
  stopEvent(event: Event): boolean {
    return event.target instanceof Node && this.handle.contains(event.target);
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.picture.removeEventListener('mousedown', this.onPicturePress);
    this.handle.removeEventListener('pointerdown', this.onHandlePress);
  }

  private selectBlock(): boolean {
    const position = this.getPos();
    if (position === undefined || this.editor.state.doc.nodeAt(position)?.type !== this.node.type) return false;
    this.editor.view.dispatch(this.editor.state.tr.setSelection(NodeSelection.create(this.editor.state.doc, position)));
    return true;
  }

  private readonly onPicturePress = (event: MouseEvent): void => {
    if (event.button !== 0 || !this.editor.isEditable) return;
    event.preventDefault();
    if (this.selectBlock()) this.editor.view.focus();
  };

  private readonly onHandlePress = (event: PointerEvent): void => {
    if (event.button !== 0 || !this.editor.isEditable) return;
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startWidth = this.picture.getBoundingClientRect().width;
    const column = this.dom.getBoundingClientRect().width;
    const limit = column > 0 ? column : startWidth;
    let width = Math.round(startWidth);
    this.resizing = true;
    this.frame.classList.add('resizing');
    const onMove = (move: PointerEvent) => {
      width = clampedImageWidth(startWidth, move.clientX - startX, limit);
      this.picture.style.width = `${width}px`;
    };
    const onEnd = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onEnd);
      window.removeEventListener('pointercancel', onEnd);
      this.resizing = false;
      this.frame.classList.remove('resizing');
      this.store(width, Math.round(startWidth));
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onEnd);
    window.addEventListener('pointercancel', onEnd);
  };

  private store(width: number, startWidth: number): void {
    const position = this.getPos();
    const current = position === undefined ? null : this.editor.state.doc.nodeAt(position);
    if (position === undefined || current?.type !== this.node.type || width === startWidth) {
      this.render();
      return;
    }
    this.editor.view.dispatch(this.editor.state.tr.setNodeAttribute(position, 'width', width));
    this.selectBlock();
  }
}

export const ImageBlock = Image.configure({
  inline: false,
  allowBase64: true,
  HTMLAttributes: { class: 'qm-embed-image' },
}).extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      width: pixelsAttribute('width'),
      height: pixelsAttribute('height'),
      align: {
        default: 'left',
        parseHTML: (element: HTMLElement) => element.getAttribute('data-align') || 'left',
        renderHTML: (attributes: Record<string, unknown>) => ({ 'data-align': attributes['align'] }),
      },
    };
  },

  addNodeView() {
    return ({ node, editor, getPos, HTMLAttributes }) =>
      new PictureView(node, editor, getPos, String(HTMLAttributes['class'] ?? 'qm-embed-image'));
  },
});
