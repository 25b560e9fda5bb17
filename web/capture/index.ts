// Capturing from outside the workspace: the error texts of the capture commands, the quick-note panel, and the
// notices of captures that failed.
export { captureErrorCode, captureErrorMessage } from './error-message';
export { notifyCapture } from './notice';
export { QuickNotePanel } from './QuickNotePanel';
