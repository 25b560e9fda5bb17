import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../../i18n';
import type { TreeItem } from '../tree/tree';
import { moveOptions, MoveToDialog } from './move-to-dialog';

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
