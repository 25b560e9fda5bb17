import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import { NewFolderDialog, NewNoteDialog } from './create-dialogs';
import { DeleteDialog, RenameDialog } from './node-dialogs';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

describe('name dialogs', () => {
  it.each([
    [
      'rename',
      (onSubmit: (name: string) => Promise<void>) => (
        <RenameDialog open initialName="Old" onCancel={vi.fn()} onRename={onSubmit} />
      ),
      'Rename',
    ],
    [
      'new folder',
      (onSubmit: (name: string) => Promise<void>) => <NewFolderDialog open onCancel={vi.fn()} onCreate={onSubmit} />,
      'Create',
    ],
    [
      'new note',
      (onSubmit: (name: string) => Promise<void>) => (
        <NewNoteDialog open onCancel={vi.fn()} onCreate={(n) => onSubmit(n)} />
      ),
      'Create',
    ],
  ])('%s: spaces keep the button disabled; the name goes out trimmed', async (_name, make, button) => {
    const onSubmit = vi.fn(async () => {});
    render(make(onSubmit));
    const field = screen.getByRole('textbox');
    fireEvent.input(field, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(field.closest('form')!);
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.input(field, { target: { value: '  Plans  ' } });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledWith('Plans'));
  });

  it('a refused rename shows the message on the error line and keeps what was typed', async () => {
    const onRename = vi.fn(async () => {
      throw new Error('Node label must be at most 1000 characters');
    });
    render(<RenameDialog open initialName="Old" onCancel={vi.fn()} onRename={onRename} />);
    const field = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.input(field, { target: { value: 'x'.repeat(1001) } });
    fireEvent.click(screen.getByRole('button', { name: 'Rename' }));
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'Node label must be at most 1000 characters',
    );
    expect(field.value).toHaveLength(1001);
    expect((screen.getByRole('button', { name: 'Rename' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the name is selected once drawn, but letters typed before that are kept, not selected away', async () => {
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const { unmount } = render(<RenameDialog open initialName="Old" onCancel={vi.fn()} onRename={vi.fn()} />);
    const untouched = screen.getByRole('textbox') as HTMLInputElement;
    await frames();
    expect([untouched.selectionStart, untouched.selectionEnd]).toEqual([0, 3]);
    unmount();
    render(<NewFolderDialog open onCancel={vi.fn()} onCreate={vi.fn()} />);
    const typed = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.input(typed, { target: { value: 'Wri' } });
    await frames();
    expect([typed.selectionStart, typed.selectionEnd]).toEqual([3, 3]);
    expect(document.activeElement).toBe(typed);
  });
});

describe('DeleteDialog', () => {
  it('names the target, words a folder with contents apart, and shows a failure or its own text', async () => {
    const onConfirm = vi.fn(async () => {
      throw new Error('');
    });
    const { rerender } = render(
      <DeleteDialog open targetName="Plans" hasChildren={false} onCancel={vi.fn()} onConfirm={onConfirm} />,
    );
    expect(screen.getByRole('heading').textContent).toBe('Delete “Plans”?');
    expect(screen.queryByText(/Everything inside/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not delete.');
    rerender(<DeleteDialog open targetName="Plans" hasChildren onCancel={vi.fn()} onConfirm={onConfirm} />);
    expect(screen.getByText(/Everything inside this folder will be deleted too/)).toBeTruthy();
  });
});
