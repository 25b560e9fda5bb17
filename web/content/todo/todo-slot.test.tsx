// The to-do editor in the note editor host, on a real encrypted vault: a task added is stored encrypted, and a list
// whose write fails keeps the host from leaving it.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { createRef } from 'preact';
import { describe, expect, it, vi } from 'vitest';

import { NoteEditorHost, type NoteEditorHostHandle } from '../host/NoteEditorHost';
import { useNoteVault } from '../testing';
import { TodoSlot } from './todo-slot';

const vault = useNoteVault(cleanup);
const TODO = { type: 'todo', schema: 'qm.todo.v1' };

const storedContent = async (id: string) =>
  JSON.parse((await vault.store.getNode(id))?.contentJson ?? 'null') as unknown;

function mount(node: { id: string; name: string; kind: string }) {
  const handle = createRef<NoteEditorHostHandle>();
  render(
    <NoteEditorHost
      ref={handle}
      client={vault.account.client}
      repository={vault.repository}
      signedIn
      conflict={false}
      pendingSync={false}
      onVaultChanged={vi.fn()}
      vaultRevision={0}
      node={node}
      onLabelChanged={vi.fn()}
      renderTodo={(slot) => <TodoSlot slot={slot} client={vault.account.client} />}
    />,
  );
  return handle;
}

describe('the to-do editor in the host', () => {
  it('stores a task added in the composer, encrypted, and stays on a list whose write fails', async () => {
    const note = await vault.createNote('Groceries', TODO, { tasks: [] });
    const handle = mount(note);
    fireEvent.click(await screen.findByRole('button', { name: /New task/ }));
    const field = await screen.findByRole('textbox', { name: 'New task' });
    fireEvent.input(field, { target: { value: 'Bread #shop' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(async () =>
      expect(await storedContent(note.id)).toMatchObject({
        encrypted: true,
        tasks: [{ text: 'Bread', tags: ['shop'] }],
      }),
    );

    vi.spyOn(vault.repository, 'update').mockRejectedValue(new Error('The disk is full.'));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Mark #1 as done' }));
    expect((await screen.findByRole('alert')).textContent).toContain('The disk is full.');
    let left: Promise<boolean> | undefined;
    act(() => void (left = handle.current!.tryLeave()));
    await screen.findByText('Unsaved changes');
    expect(await Promise.race([left, new Promise((resolve) => setTimeout(() => resolve('waiting'), 200))])).toBe(
      'waiting',
    );
  });
});
