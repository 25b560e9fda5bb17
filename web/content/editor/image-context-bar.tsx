// The bar above a selected picture: its alignment, the crop dialog and its original size.
import type { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { AlignIcon, CropIcon, ResizeIcon } from '../../ui';
import { IMAGE_ALIGNMENTS, type ImageAlignment } from './image-block';
import { keepEditorFocus, ToolButton } from './menus';
import { useEditorRevision, useViewportChanges } from './use-editor-revision';

const GAP = 8;
const EDGE = 8;

export interface SelectedPicture {
  position: number;
  src: string;
  width: unknown;
  align: ImageAlignment;
}

export function selectedPicture(editor: Editor): SelectedPicture | null {
  const selection = editor.state.selection;
  if (!(selection instanceof NodeSelection) || selection.node.type.name !== 'image') return null;
  const attrs = selection.node.attrs;
  const align = IMAGE_ALIGNMENTS.find((value) => value === attrs['align']) ?? 'left';
  return { position: selection.from, src: String(attrs['src'] ?? ''), width: attrs['width'], align };
}

export function canEditPicture(src: string): boolean {
  return src.startsWith('blob:') || src.startsWith('data:image/');
}

const ALIGN_LABELS: Readonly<Record<ImageAlignment, string>> = {
  left: 'image.alignLeft',
  center: 'image.alignCenter',
  right: 'image.alignRight',
};

export interface ImageContextBarProps {
  editor: Editor;
  onEdit: (picture: SelectedPicture) => void;
}

export function ImageContextBar({ editor, onEdit }: ImageContextBarProps) {
  const { t } = useTranslator();
  useEditorRevision(editor);
  const picture = editor.isEditable ? selectedPicture(editor) : null;
  useViewportChanges(picture !== null);
  const bar = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const element = bar.current;
    if (picture === null || element === null) return;
    const dom = editor.view.nodeDOM(picture.position);
    const frame = dom instanceof HTMLElement ? (dom.querySelector('.qm-image-frame') ?? dom) : null;
    if (frame === null) return;
    const rect = frame.getBoundingClientRect();
    const width = element.offsetWidth;
    const height = element.offsetHeight;
    const left = Math.min(Math.max(rect.left + rect.width / 2 - width / 2, EDGE), window.innerWidth - width - EDGE);
    const top = Math.max(rect.top - height - GAP, EDGE);
    if (place === null || place.left !== left || place.top !== top) setPlace({ left, top });
  });

  if (picture === null) return null;
  const setAlign = (align: ImageAlignment) =>
    editor.chain().focus().updateAttributes('image', { align }).setNodeSelection(picture.position).run();
  return (
    <div
      ref={bar}
      class="qm-floating-bar qm-image-bar"
      role="toolbar"
      aria-label={t('editor:toolbar.image')}
      style={
        place === null ? { left: '-10000px', top: '-10000px' } : { left: `${place.left}px`, top: `${place.top}px` }
      }
      onMouseDown={keepEditorFocus}
    >
      {IMAGE_ALIGNMENTS.map((align) => (
        <ToolButton
          key={align}
          label={t(ALIGN_LABELS[align])}
          pressed={picture.align === align}
          onClick={() => setAlign(align)}
        >
          <AlignIcon align={align} />
        </ToolButton>
      ))}
      <span class="qm-bar-separator" role="separator" />
      <ToolButton
        label={t('image.cropRotate')}
        className="qm-tool-wide"
        disabled={!canEditPicture(picture.src)}
        onClick={() => onEdit(picture)}
      >
        <CropIcon />
        <span>{t('image.crop')}</span>
      </ToolButton>
      <ToolButton
        label={t('image.originalSize')}
        disabled={picture.width === null || picture.width === undefined}
        onClick={() =>
          editor
            .chain()
            .focus()
            .updateAttributes('image', { width: null, height: null })
            .setNodeSelection(picture.position)
            .run()
        }
      >
        <ResizeIcon />
      </ToolButton>
    </div>
  );
}
