// The rich-text editor and its parts, loaded lazily (through the face's loadEditorParts) so that they stay out of
// the chunk every window loads at start.
export { Callout, CALLOUT_VARIANTS, type CalloutVariant } from './editor/callout';
export { applyEditedPicture, editLink, fitTableToWidth, tableHasWidths } from './editor/editor-actions';
export { COMPACT_TOOLBAR_WIDTH, EditorToolbar, type EditorToolbarProps } from './editor/editor-toolbar';
export { createEditorExtensions, type EditorExtensionOptions } from './editor/extensions';
export {
  clampedImageWidth,
  IMAGE_ALIGNMENTS,
  type ImageAlignment,
  imageWidthStyle,
  MIN_IMAGE_WIDTH,
} from './editor/image-block';
export { ImageContextBar } from './editor/image-context-bar';
export { ImageEditDialog, type ImageEditDialogProps, isUnchangedEdit, largestFrame } from './editor/image-edit-dialog';
export {
  adoptForeignPictures,
  foreignPictureSources,
  type PictureAdopter,
  redrawPicture,
} from './editor/foreign-pictures';
export { insertPictureFile, type PicturePreparer } from './editor/picture-input';
export { PlainTextEditor, type PlainTextEditorProps } from './editor/plain-text-editor';
export { RichTextEditor, type RichTextEditorHandle, type RichTextEditorProps } from './editor/rich-text-editor';
export { fillColumnWidths } from './editor/table-additions';
export { TableContextBar, tableBarPlace } from './editor/table-context-bar';
