import { afterEach, describe, expect, it, vi } from 'vitest';

import { copyToClipboard } from './clipboard';

afterEach(() => {
  document.body.innerHTML = '';
  Reflect.deleteProperty(document, 'execCommand');
});

// jsdom has no copy command; each test gives the document its own.
function environment(execCommand: () => boolean, writeText?: (text: string) => Promise<void>) {
  Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
  return { document, clipboard: writeText === undefined ? undefined : { writeText } };
}

describe('copyToClipboard', () => {
  it('copies the selected text of a hidden, read-only text area', async () => {
    let copied = '';
    const env = environment(() => {
      const area = document.querySelector('textarea');
      copied = area?.readOnly === true ? area.value.slice(area.selectionStart, area.selectionEnd) : '';
      return true;
    });
    await expect(copyToClipboard('note link', env)).resolves.toBe(true);
    expect(copied).toBe('note link');
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('falls back to the asynchronous clipboard when the copy command fails', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    await expect(
      copyToClipboard(
        'x',
        environment(() => false, writeText),
      ),
    ).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith('x');
  });

  it.each([
    { name: 'reports failure', exec: () => false },
    {
      name: 'throws',
      exec: (): boolean => {
        throw new Error('not allowed');
      },
    },
  ])(
    'removes the text area and resolves false when the copy command $name and the clipboard refuses',
    async ({ exec }) => {
      const env = environment(exec, () => Promise.reject(new Error('denied')));
      await expect(copyToClipboard('x', env)).resolves.toBe(false);
      expect(document.querySelector('textarea')).toBeNull();
    },
  );
});
