import { describe, expect, it } from 'vitest';

import { createTranslator } from '../i18n';
import { captureErrorMessage } from './error-message';

describe('captureErrorMessage', () => {
  const english = createTranslator({ language: 'en' });
  const german = createTranslator({ language: 'de' });
  const t = (key: string) => english.t(key);

  it.each([
    ['CAPTURE_NOT_READY', 'Open Quillmark and sign in once before adding notes from outside the app.'],
    [' CAPTURE_TOO_LARGE ', 'That is too large to add at once (up to 50 files, 100 MB each, 500 MB in all).'],
    ['CAPTURE_KEY_MISSING', 'Saved items could not be read safely. They remain on this computer.'],
    ['CAPTURE_UNREADABLE', 'Saved items could not be read safely. They remain on this computer.'],
    ['CAPTURE_CLIP_UNSUPPORTED', 'What’s on the clipboard can’t be added as a note.'],
    ['CAPTURE_IO: disk full', 'That could not be added to Quillmark. Please try again.'],
    ['something else', 'That could not be added to Quillmark. Please try again.'],
  ])('%j', (code, message) => {
    expect(captureErrorMessage(code, t)).toBe(message);
  });

  it('reads the code of an Error and translates', () => {
    expect(captureErrorMessage(new Error('CAPTURE_EMPTY'), (key) => german.t(key))).toBe('Es gab nichts hinzuzufügen.');
  });
});
