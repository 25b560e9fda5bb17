// What a note contains: the content formats of every node type; the preparation of pictures and videos; the
// rich-text and plain-text editors.
export {
  contentTypeOf,
  editorForNodeType,
  FORMAT_IDS,
  type GalleryContent,
  galleryContentWithItems,
  type GalleryItem,
  type GalleryOrder,
  inboxFolderMetadata,
  INBOX_FOLDER_PURPOSE,
  type InitialNodeRecord,
  initialNodeRecord,
  isFolder,
  LEGACY_RICH_TEXT_TYPE,
  type NodeType,
  type NoteEditorKind,
  type PlainTextContent,
  plainTextContent,
  PROFILE_NODE_PURPOSE,
  readGalleryContent,
  readNoteText,
  type RichTextContent,
  richTextContent,
  withMetadataFields,
} from './formats/node-formats';
export { plainTextToHtml } from './formats/plain-text-html';
export {
  isCalendarDate,
  isTaskUuid,
  MAX_TAG_LENGTH,
  MAX_TAGS_PER_TASK,
  normalizeTags,
  parseTodoContent,
  taskStatus,
  type TodoContent,
  todoContentForSave,
  TODO_FILTERS,
  TODO_PRIORITIES,
  TODO_SORTS,
  TODO_STATUSES,
  type TodoFilter,
  type TodoPriority,
  type TodoSort,
  type TodoStatus,
  type TodoTask,
  type TodoViewPrefs,
} from './formats/todo-content';
export {
  createTodoEditor,
  type ShareLookup,
  type TodoEditor,
  type TodoEditorHandle,
  type TodoSaver,
} from './todo/todo-editor-controller';
export { todoExportText } from './todo/todo-export';
export { TodoListEditor, type TodoListEditorProps, TodoListScreen } from './todo/todo-list-editor';
export type { TodoUser } from './todo/todo-model';
export { createJpegCanvas, type CanvasKind, preferredCanvasKind } from './media/canvas';
export {
  cropAndRotateImage,
  type CropAndRotate,
  type CropFractions,
  type CroppedImage,
  cropGeometry,
} from './media/crop-rotate';
export {
  decodeImage,
  type DecodedImage,
  EMBED_IMAGE_LIMITS,
  type EmbedImageLimits,
  ENCODING_LADDER,
  encodeJpegWithinBudget,
  hasBitmapDecoding,
  prepareImageForEmbed,
  readFileAsDataUrl,
} from './media/image-embed';
export { probeMp4Codec, type VideoCodec } from './media/mp4-probe';
export {
  createImageThumbnail,
  createVideoPoster,
  PREVIEW_JPEG_QUALITY,
  PREVIEW_MAX_EDGE_PX,
  type VideoPosterOptions,
} from './media/previews';
export { type ImagePreparer, RICH_CLIP_IMAGE_BUDGET_BYTES, type RichClip, renderRichClip } from './media/rich-clip';
export {
  fixVideoFileType,
  isVideoFile,
  playbackMimeType,
  prepareVideoFile,
  VIDEO_ACCEPT,
  VIDEO_CODEC_STRINGS,
  videoTypeWithCodecs,
} from './media/video-types';
export { Callout, CALLOUT_VARIANTS, type CalloutVariant } from './editor/callout';
export { applyEditedPicture, editLink, fitTableToWidth, tableHasWidths } from './editor/editor-actions';
export {
  decodeDataUrl,
  EmbeddedImageRegistry,
  swapAddressesForDataUrls,
  swapDataUrlsForAddresses,
} from './editor/embedded-images';
export { COMPACT_TOOLBAR_WIDTH, EditorToolbar, type EditorToolbarProps } from './editor/editor-toolbar';
export { createEditorExtensions, type EditorExtensionOptions } from './editor/extensions';
export {
  clampedImageWidth,
  IMAGE_ALIGNMENTS,
  type ImageAlignment,
  imageWidthStyle,
  MIN_IMAGE_WIDTH,
} from './editor/image-block';
export {
  CELL_BACKGROUNDS,
  HIGHLIGHT_COLORS,
  normalizeCssColor,
  type PaletteEntry,
  TEXT_COLORS,
} from './editor/palettes';
export { ImageContextBar } from './editor/image-context-bar';
export { ImageEditDialog, type ImageEditDialogProps, isUnchangedEdit, largestFrame } from './editor/image-edit-dialog';
export {
  adoptForeignPictures,
  foreignPictureSources,
  type PictureAdopter,
  redrawPicture,
} from './editor/foreign-pictures';
export {
  dropPointInPage,
  type HostDrop,
  type HostDropSource,
  pictureOfHostDrop,
  pictureTypeOfPath,
} from './editor/host-drops';
export { insertPictureFile, type PicturePreparer } from './editor/picture-input';
export { PlainTextEditor, type PlainTextEditorProps } from './editor/plain-text-editor';
export { RichTextEditor, type RichTextEditorHandle, type RichTextEditorProps } from './editor/rich-text-editor';
export { sanitizeStoredHtml } from './editor/sanitize';
export { loadStoredHtml, toStoredHtml } from './editor/stored-html';
export { fillColumnWidths } from './editor/table-additions';
export { TableContextBar, tableBarPlace } from './editor/table-context-bar';
export {
  type HostClient,
  type HostRepository,
  type HostTreeItem,
  NoteEditorHost,
  type NoteEditorHostHandle,
  type NoteEditorHostProps,
  type TodoSlotProps,
} from './host/NoteEditorHost';
export {
  composePrintDocument,
  escapeHtml,
  plainTextPrintBody,
  printDocumentOf,
  type PrintInvoke,
  type PrintModel,
  printNote,
} from './print/print-note';
export {
  findTreeNode,
  type GateOutcome,
  passUnlockGate,
  type ProtectionCrypto,
  type ProtectionRepository,
  UnlockMemory,
  verifyExtraProtection,
  withExtraProtection,
  withoutExtraProtection,
} from './protection/extra-protection';
export {
  ExtraProtectionDialog,
  type ExtraProtectionDialogProps,
  UnlockNodeDialog,
  type UnlockNodeDialogProps,
} from './protection/ProtectionDialogs';
export { AttachmentsPanel } from './attachments/AttachmentsPanel';
export { GalleryView } from './gallery/GalleryView';
export type { StorageAmount, StorageKind } from './gallery/formatting';
export { storageClearedMessage, storageRowValue } from './gallery/formatting';
export type { GalleryRepository } from './gallery/gallery-controller';
export { TodoSlot } from './todo/todo-slot';
export { videoSessions } from './video';
export type { VideoStreamPorts, VideoStreamState } from './video/stream-player';
export { startVideoStream } from './video/stream-player';
