import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import { blockedVaultMessage } from './blocked-vault-message';
import { BlockedVaultScreen } from './BlockedVaultScreen';

afterEach(async () => {
  cleanup();
  await Translator.changeLanguage('en');
});

function renderScreen(props: Partial<Parameters<typeof BlockedVaultScreen>[0]> = {}) {
  const onRetry = vi.fn(async () => undefined);
  const onDiscard = vi.fn(async () => undefined);
  const view = render(
    <BlockedVaultScreen message="MISSING_KEY" unreadable onRetry={onRetry} onDiscard={onDiscard} {...props} />,
  );
  return { ...view, onRetry, onDiscard };
}

function button(name: string): HTMLButtonElement {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

/** A promise the test settles by hand, to look at the screen while an action runs. */
function deferred() {
  let resolve: () => void = () => undefined;
  let reject: (error: Error) => void = () => undefined;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('blockedVaultMessage', () => {
  it.each([
    ['MISSING_KEY', 'The key for the offline notes on this computer is missing from the keyring.'],
    ['INVALID_KEY', 'The key for the offline notes on this computer is missing from the keyring.'],
    ['OPEN_FAILED', 'The offline notes on this computer could not be decrypted.'],
    ['SECURE_STORAGE', 'The keyring did not release the key for your offline notes.'],
    ['IO', 'The offline notes folder could not be read or written.'],
    ['INVALID_PATH', 'The offline notes folder could not be read or written.'],
    ['ALREADY_OPEN', 'The offline notes are still open from an earlier window.'],
    ['DISK_FULL', 'The disk is full, so the offline notes cannot be opened. Free some space, then try again.'],
    ['CORRUPT', 'The offline notes on this computer are damaged and can no longer be read.'],
    ['Vault schema 12 is newer than this app supports (9)', 'Vault schema 12 is newer than this app supports (9)'],
    ['toString', 'toString'],
  ])('%s', (code, text) => {
    expect(blockedVaultMessage(code)).toBe(text);
  });
});

describe('BlockedVaultScreen', () => {
  it('lays out the reason, the reassurance and both actions in the sign-in screen’s frame', () => {
    const { container } = renderScreen();
    expect(container.querySelector('.signin > .signin-atmosphere')?.getAttribute('aria-hidden')).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Your offline notes can’t be opened.');
    expect([...container.querySelectorAll('.signin-body > p.auth-switch')].map((p) => p.textContent)).toEqual([
      'The key for the offline notes on this computer is missing from the keyring.',
      'Nothing has been deleted. Notes already synced are safe on the server.',
    ]);
    expect(container.querySelector('.signin-head svg')?.getAttribute('width')).toBe('30');
    expect(button('Try again').className).toBe('btn-primary btn-signin');
    expect(button('Remove offline notes from this computer…').className).toBe('btn-secondary btn-signin');
  });

  it('offers only “Try again” when the vault may be fine', () => {
    renderScreen({ message: 'SECURE_STORAGE', unreadable: false });
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Try again']);
  });

  it.each([
    ['en', 'discard', 'Type “discard” to remove the offline notes'],
    ['de', 'entfernen', '„entfernen“'],
    ['fr', 'supprimer', 'supprimer'],
    ['es', 'eliminar', 'eliminar'],
  ])('in %s takes the word “%s”, in any case and with spaces around it', async (language, word, shown) => {
    await act(async () => {
      await Translator.changeLanguage(language);
    });
    const { container, onDiscard } = renderScreen();
    fireEvent.click(screen.getAllByRole('button')[1] as HTMLButtonElement);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(container.querySelector('.signin-fields > p.auth-switch')?.textContent).toContain(shown);
    expect(input.getAttribute('aria-label')).toContain(word);
    const remove = container.querySelectorAll<HTMLButtonElement>('.signin-fields button')[0] as HTMLButtonElement;
    fireEvent.input(input, { target: { value: `${word.slice(0, -1)}` } });
    expect(remove.disabled).toBe(true);
    fireEvent.input(input, { target: { value: `  ${word.toLocaleUpperCase(language)} ` } });
    expect(remove.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(remove);
    });
    expect(onDiscard).toHaveBeenCalledTimes(1);
  });

  it('keeps removal disabled for a wrong word; Cancel empties the field and ends confirming', () => {
    const { onDiscard } = renderScreen();
    fireEvent.click(button('Remove offline notes from this computer…'));
    const input = screen.getByRole('textbox', { name: 'Type discard to confirm' }) as HTMLInputElement;
    for (const wrong of ['delete', 'discarded', 'dis card', '']) {
      fireEvent.input(input, { target: { value: wrong } });
      expect(button('Remove offline notes').disabled).toBe(true);
    }
    fireEvent.click(button('Remove offline notes'));
    expect(onDiscard).not.toHaveBeenCalled();
    fireEvent.input(input, { target: { value: 'discard' } });
    fireEvent.click(button('Cancel'));
    expect(screen.queryByRole('textbox')).toBeNull();
    fireEvent.click(button('Remove offline notes from this computer…'));
    expect((screen.getByRole('textbox') as HTMLInputElement).value).toBe('');
  });

  it('disables everything while an action runs, then shows its failure', async () => {
    const pending = deferred();
    const { container } = renderScreen({ onDiscard: () => pending.promise });
    fireEvent.click(button('Remove offline notes from this computer…'));
    fireEvent.input(screen.getByRole('textbox'), { target: { value: 'discard' } });
    await act(async () => {
      fireEvent.click(button('Remove offline notes'));
    });
    const controls = [...container.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input')];
    expect(controls.map((control) => control.disabled)).toEqual([true, true, true, true]);
    await act(async () => {
      pending.reject(new Error('IO'));
      await pending.promise.catch(() => undefined);
    });
    expect(screen.getByRole('alert').textContent).toBe('The offline notes folder could not be read or written.');
    expect(screen.getByRole('alert').querySelector('svg')?.getAttribute('width')).toBe('16');
    expect(button('Try again').disabled).toBe(false);
  });

  it('clears the last failure when the next action starts', async () => {
    const retry = vi.fn<() => Promise<void>>().mockRejectedValueOnce(new Error('SECURE_STORAGE'));
    const pending = deferred();
    retry.mockReturnValueOnce(pending.promise);
    renderScreen({ message: 'SECURE_STORAGE', unreadable: false, onRetry: retry });
    await act(async () => {
      fireEvent.click(button('Try again'));
    });
    expect(screen.getByRole('alert').textContent).toBe('The keyring did not release the key for your offline notes.');
    await act(async () => {
      fireEvent.click(button('Try again'));
    });
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => {
      pending.resolve();
    });
    expect(retry).toHaveBeenCalledTimes(2);
  });
});
