import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import type { TreeItem } from '../tree/tree';
import { NewFolderDialog, NewNoteDialog } from './create-dialogs';
import { DeleteDialog, moveOptions, MoveToDialog, RenameDialog } from './node-dialogs';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

function node(id: string, fields: Partial<TreeItem> = {}): TreeItem {
  return {
    id,
    parentId: null,
    name: id,
    kind: 'folder',
    position: 0,
    createdAt: '',
    updatedAt: '',
    children: [],
    isShared: false,
    ...fields,
  };
}

// work ─ projects ─ deep
//      └ note
// archive
const deep = node('deep', { parentId: 'projects' });
const projects = node('projects', { parentId: 'work', children: [deep] });
const work = node('work', { children: [projects, node('note', { parentId: 'work', kind: 'note' })] });
const archive = node('archive', { name: '' });
const FOREST = [work, archive];

describe('name dialogs', () => {
  it.each([
    ['rename', (onSubmit: (name: string) => Promise<void>) => <RenameDialog open initialName="Old" onCancel={vi.fn()} onRename={onSubmit} />, 'Rename'],
    ['new folder', (onSubmit: (name: string) => Promise<void>) => <NewFolderDialog open onCancel={vi.fn()} onCreate={onSubmit} />, 'Create'],
    ['new note', (onSubmit: (name: string) => Promise<void>) => <NewNoteDialog open onCancel={vi.fn()} onCreate={(n) => onSubmit(n)} />, 'Create'],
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
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Node label must be at most 1000 characters');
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
    const { rerender } = render(<DeleteDialog open targetName="Plans" hasChildren={false} onCancel={vi.fn()} onConfirm={onConfirm} />);
    expect(screen.getByRole('heading').textContent).toBe('Delete “Plans”?');
    expect(screen.queryByText(/Everything inside/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not delete.');
    rerender(<DeleteDialog open targetName="Plans" hasChildren onCancel={vi.fn()} onConfirm={onConfirm} />);
    expect(screen.getByText(/Everything inside this folder will be deleted too/)).toBeTruthy();
  });
});

describe('MoveToDialog', () => {
  it('offers the top level and every folder but the moved one and what lies below it', () => {
    expect(moveOptions(FOREST, 'projects', 'Root', 'Untitled')).toEqual([
      { id: null, name: 'Root', depth: 0 },
      { id: 'work', name: 'work', depth: 1 },
      { id: 'archive', name: 'Untitled', depth: 1 },
    ]);
    expect(moveOptions(FOREST, 'note', 'Root', 'Untitled').map((o) => [o.id, o.depth])).toEqual([
      [null, 0],
      ['work', 1],
      ['projects', 2],
      ['deep', 3],
      ['archive', 1],
    ]);
  });

  it('starts on the current parent with Move disabled, and moves to the chosen folder', async () => {
    const onMove = vi.fn(async () => {});
    render(<MoveToDialog open forest={FOREST} node={projects} onCancel={vi.fn()} onMove={onMove} />);
    const options = screen.getAllByRole('button').filter((b) => b.classList.contains('move-option'));
    expect(options.map((o) => o.textContent)).toEqual(['Quillmark (root)', 'work', 'Untitled']);
    expect(options[1]!.getAttribute('aria-pressed')).toBe('true');
    expect(options[2]!.style.paddingLeft).toBe('28px');
    const move = screen.getByRole('button', { name: 'Move' }) as HTMLButtonElement;
    expect(move.disabled).toBe(true);
    fireEvent.click(options[2]!);
    expect(move.disabled).toBe(false);
    fireEvent.click(move);
    await waitFor(() => expect(onMove).toHaveBeenCalledWith('archive'));
    fireEvent.click(options[1]!);
    expect(move.disabled).toBe(true);
  });

  it('keeps the choice when the tree is rebuilt while the dialog is open, unless that folder is gone', () => {
    const props = { open: true, onCancel: vi.fn(), onMove: vi.fn(async () => {}) };
    const { rerender } = render(<MoveToDialog {...props} forest={FOREST} node={projects} />);
    fireEvent.click(screen.getByRole('button', { name: 'Untitled' }));
    // A sync rebuilds the forest: new records for the same nodes.
    const rebuilt = [{ ...work, children: [{ ...projects }, ...work.children.slice(1)] }, { ...archive }];
    rerender(<MoveToDialog {...props} forest={rebuilt} node={{ ...projects }} />);
    expect(screen.getByRole('button', { name: 'Untitled' }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByRole('button', { name: 'Move' }) as HTMLButtonElement).disabled).toBe(false);
    // The chosen folder was deleted elsewhere: back to the current parent.
    rerender(<MoveToDialog {...props} forest={[rebuilt[0]!]} node={{ ...projects }} />);
    expect(screen.getByRole('button', { name: 'work' }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByRole('button', { name: 'Move' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a refused move shows the message and keeps the choice', async () => {
    const onMove = vi.fn(async () => {
      throw new Error('Sync this item before moving it.');
    });
    render(<MoveToDialog open forest={FOREST} node={projects} onCancel={vi.fn()} onMove={onMove} />);
    fireEvent.click(screen.getByRole('button', { name: 'Quillmark (root)' }));
    fireEvent.click(screen.getByRole('button', { name: 'Move' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Sync this item before moving it.');
    expect(screen.getByRole('button', { name: 'Quillmark (root)' }).getAttribute('aria-pressed')).toBe('true');
  });
});
