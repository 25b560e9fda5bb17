// Capturing from outside the workspace and bringing the captures in: the error texts of the capture commands,
// the quick-note panel, the import into the Inbox with its background controller, and capture notices.
export { captureBridge, onCaptureQueued } from './bridge';
export { captureErrorCode, captureErrorMessage } from './error-message';
export { ImportDeferred, type ImportResult, importCaptures, ensureInbox } from './import';
export { CaptureImporter, type CaptureStatus, captureImporter, EMPTY_CAPTURE_STATUS } from './importer';
export { validateCaptureFileEntry, validateCaptureManifest, readCaptureFile } from './manifest';
export { notifyCapture } from './notice';
export { QuickNotePanel } from './QuickNotePanel';
export type { CaptureBridge } from './bridge';
export type { CaptureFileEntry, CaptureManifest } from './manifest';
