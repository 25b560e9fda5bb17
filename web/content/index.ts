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
export {
  decodeDataUrl,
  EmbeddedImageRegistry,
  swapAddressesForDataUrls,
  swapDataUrlsForAddresses,
} from './editor/embedded-images';
export {
  CELL_BACKGROUNDS,
  HIGHLIGHT_COLORS,
  normalizeCssColor,
  type PaletteEntry,
  TEXT_COLORS,
} from './editor/palettes';
export {
  dropPointInPage,
  type HostDrop,
  type HostDropSource,
  pictureOfHostDrop,
  pictureTypeOfPath,
} from './editor/host-drops';
export type { EditorExtensionOptions } from './editor/extensions';
export type { CalloutVariant } from './editor/callout';
export type { EditorToolbarProps } from './editor/editor-toolbar';
export type { ImageAlignment } from './editor/image-block';
export type { ImageEditDialogProps } from './editor/image-edit-dialog';
export type { PictureAdopter } from './editor/foreign-pictures';
export type { PicturePreparer } from './editor/picture-input';
export type { PlainTextEditorProps } from './editor/plain-text-editor';
export type { RichTextEditorHandle, RichTextEditorProps } from './editor/rich-text-editor';
export { sanitizeStoredHtml } from './editor/sanitize';
export { loadStoredHtml, toStoredHtml } from './editor/stored-html';
export type {
  HostClient,
  HostRepository,
  HostTreeItem,
  NoteEditorHostHandle,
  NoteEditorHostProps,
  TodoSlotProps,
} from './host/NoteEditorHost';
export { LazyNoteEditorHost, prefetchNoteEditor } from './host/lazy-note-editor';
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

/** The rich-text editor's parts, in a chunk of their own. */
export const loadEditorParts = () => import('./editor-parts');
