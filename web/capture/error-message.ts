import { Translator } from '../i18n';

type Translate = (key: string) => string;

const MESSAGE_KEYS: Readonly<Record<string, string>> = {
  CAPTURE_NOT_READY: 'capture.errors.notReady',
  CAPTURE_ACCOUNT_MISMATCH: 'capture.errors.accountMismatch',
  CAPTURE_QUEUE_FULL: 'capture.errors.queueFull',
  CAPTURE_TOO_LARGE: 'capture.errors.tooLarge',
  CAPTURE_EMPTY: 'capture.errors.empty',
  CAPTURE_UNSUPPORTED: 'capture.errors.unsupported',
  CAPTURE_CLIP_UNSUPPORTED: 'capture.errors.clipUnsupported',
  CAPTURE_KEY_MISSING: 'capture.errors.unreadable',
  CAPTURE_UNREADABLE: 'capture.errors.unreadable',
};

/** The capture commands' error code: the text before its first ":" ("CAPTURE_IO: detail" is "CAPTURE_IO"). */
export function captureErrorCode(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return (text.split(':', 1)[0] ?? '').trim();
}

/** The user's message for a failed capture, in the interface language. */
export function captureErrorMessage(error: unknown, translate: Translate = (key) => Translator.t(key)): string {
  return translate(MESSAGE_KEYS[captureErrorCode(error)] ?? 'capture.errors.generic');
}
