// Extra protection on a real vault with the real key derivation: the gate with remembered passwords, the unlock
// dialog, and setting and removing a node's password.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';

import { WorkspaceView } from '../../workspace';
import { useNoteVault } from '../testing';
import { passUnlockGate, UnlockMemory, verifyExtraProtection, withExtraProtection } from './extra-protection';
import { ExtraProtectionDialog, UnlockNodeDialog } from './ProtectionDialogs';
// The editor loaded up front, as the workspace's prefetch has it by the time a note is opened: its first load in a
// test run takes longer than the waits below allow on a busy machine.
import '../host/NoteEditorHost';

const vault = useNoteVault(cleanup);
const PLAIN = { type: 'plain_text', schema: 'qm.plaintext.v1' };

async function protectedNote(label: string, password: string) {
  const note = await vault.createNote(label, PLAIN, { text: 'secret', encrypted: true });
  const metadata = await withExtraProtection({ ...PLAIN }, password, vault.account.client.crypto);
  await vault.repository.update(note.id, { metadata: { ...metadata } });
  return { ...note, extraProtected: true as const };
}

const metadataOf = async (id: string) => (await vault.store.getNode(id))?.metadata ?? {};

describe('the unlock gate', () => {
  it('opens with the second remembered password without asking, and asks when none fits', async () => {
    const note = await protectedNote('Diary', 'second');
    const memory = new UnlockMemory();
    const crypto = vault.account.client.crypto;
    expect(await passUnlockGate(note, memory, vault.repository, crypto)).toBe('ask');
    memory.remember('other-node', 'first');
    memory.remember('another-node', ' second');
    expect(await passUnlockGate(note, memory, vault.repository, crypto)).toBe('ask');
    memory.remember('third-node', 'second');
    expect(await passUnlockGate(note, memory, vault.repository, crypto)).toBe('open');
    expect(memory.isUnlocked(note.id)).toBe(true);
  });

  it('keeps a node unlocked once only until the remembered set changes', () => {
    const memory = new UnlockMemory();
    memory.unlockOnce('a');
    expect(memory.isUnlocked('a')).toBe(true);
    memory.remember('b', 'pw');
    expect(memory.isUnlocked('a')).toBe(false);
    memory.unlockOnce('a');
    memory.forget('b');
    expect([memory.isUnlocked('a'), memory.isUnlocked('b')]).toEqual([false, false]);
    expect(memory.passwords).toEqual(['pw']);
  });

  it('opens an unprotected node at once and refuses a node that is not on this computer', async () => {
    const memory = new UnlockMemory();
    memory.remember('x', 'pw');
    const crypto = vault.account.client.crypto;
    expect(await passUnlockGate({ id: 'plain' }, memory, vault.repository, crypto)).toBe('open');
    expect(await passUnlockGate({ id: 'gone', extraProtected: true }, memory, vault.repository, crypto)).toBe('ask');
  });
});

describe('UnlockNodeDialog', () => {
  function open(node: { id: string; extraProtected: true }) {
    const onUnlock = vi.fn();
    render(
      <UnlockNodeDialog
        open
        node={node}
        client={vault.account.client}
        repository={vault.repository}
        onCancel={vi.fn()}
        onUnlock={onUnlock}
      />,
    );
    return onUnlock;
  }

  it('says "Incorrect password." for a wrong password and unlocks with the password as typed', async () => {
    const note = await protectedNote('Diary', '  spaced  ');
    const onUnlock = open(note);
    const field = screen.getByPlaceholderText('Enter node password') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.name).toBe('node-passphrase');
    expect((screen.getByRole('checkbox', { name: 'Remember for this session' }) as HTMLInputElement).checked).toBe(
      true,
    );
    fireEvent.input(field, { target: { value: 'spaced' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByText('Incorrect password.')).toBeTruthy();
    fireEvent.input(field, { target: { value: '  spaced  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(onUnlock).toHaveBeenCalledWith(note, true, '  spaced  '));
  });

  it('unlocks without remembering and hands no password', async () => {
    const note = await protectedNote('Diary', 'pw');
    const onUnlock = open(note);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Remember for this session' }));
    fireEvent.input(screen.getByPlaceholderText('Enter node password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(onUnlock).toHaveBeenCalledWith(note, false));
  });
});

describe('ExtraProtectionDialog', () => {
  function open(node: { id: string; extraProtected?: true }) {
    const onSuccess = vi.fn();
    render(
      <ExtraProtectionDialog
        open
        node={node}
        client={vault.account.client}
        repository={vault.repository}
        onCancel={vi.fn()}
        onSuccess={onSuccess}
      />,
    );
    return onSuccess;
  }

  it('writes nothing when the confirmation differs, and sets protection with the password as typed', async () => {
    const note = await vault.createNote('Plans', PLAIN, { text: 'x', encrypted: true });
    const onSuccess = open(note);
    const set = screen.getByRole('button', { name: 'Set protection' }) as HTMLButtonElement;
    expect(set.disabled).toBe(true);
    fireEvent.input(screen.getByPlaceholderText('Enter password'), { target: { value: ' pw ' } });
    fireEvent.input(screen.getAllByPlaceholderText('Confirm password')[0]!, { target: { value: 'pw' } });
    fireEvent.click(set);
    expect(await screen.findByText('Passwords do not match.')).toBeTruthy();
    expect((await metadataOf(note.id))['extraProtected']).toBeUndefined();
    fireEvent.input(screen.getAllByPlaceholderText('Confirm password')[0]!, { target: { value: ' pw ' } });
    fireEvent.click(set);
    await waitFor(() => expect(onSuccess).toHaveBeenCalledWith(note.id, true));
    const metadata = await metadataOf(note.id);
    expect(metadata).toMatchObject({ ...PLAIN, extraProtected: true });
    expect(await verifyExtraProtection(metadata, ' pw ', vault.account.client.crypto)).toBe(true);
    expect(await verifyExtraProtection(metadata, 'pw', vault.account.client.crypto)).toBe(false);
  });

  it("removes protection only with the node's password; a wrong one writes nothing", async () => {
    const note = await protectedNote('Diary', 'right');
    const onSuccess = open(note);
    expect(screen.getByText('Remove extra protection')).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText('Enter node password'), { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove protection' }));
    expect(await screen.findByText('Incorrect password.')).toBeTruthy();
    expect((await metadataOf(note.id))['extraProtected']).toBe(true);
    expect(onSuccess).not.toHaveBeenCalled();
    fireEvent.input(screen.getByPlaceholderText('Enter node password'), { target: { value: 'right' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove protection' }));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledWith(note.id, false));
    expect(await metadataOf(note.id)).toEqual(PLAIN);
  });
});

describe('opening protected notes in the workspace', () => {
  function renderWorkspace() {
    render(
      <WorkspaceView
        client={vault.account.client}
        repository={vault.repository}
        sync="ok"
        syncMessage={null}
        onRetrySync={vi.fn()}
        onRequestSignIn={vi.fn()}
        onLock={vi.fn(async () => {})}
        onSignOut={vi.fn(async () => {})}
        theme="light"
        setTheme={vi.fn()}
        storage={null}
      />,
    );
  }
  const noteField = () => screen.queryByRole('textbox', { name: 'Note content' }) as HTMLTextAreaElement | null;

  it('asks once with remembering, then opens both notes of that password without asking', async () => {
    await protectedNote('Diary', 'pw');
    await protectedNote('Letters', 'pw');
    await vault.createNote('Open note', PLAIN, { text: 'plain', encrypted: true });
    renderWorkspace();
    fireEvent.click(await screen.findByText('Diary'));
    const field = await screen.findByPlaceholderText('Enter node password');
    expect(noteField()).toBeNull();
    fireEvent.input(field, { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(noteField()?.value).toBe('secret'));
    expect(screen.queryByText('Unlock protected node')).toBeNull();

    fireEvent.click(screen.getByText('Open note'));
    await waitFor(() => expect(noteField()?.value).toBe('plain'));
    fireEvent.click(screen.getByText('Letters'));
    await waitFor(() =>
      expect((screen.getByRole('textbox', { name: 'Note title' }) as HTMLInputElement).value).toBe('Letters'),
    );
    expect(screen.queryByText('Unlock protected node')).toBeNull();
  });

  it('keeps a note closed when the unlock is cancelled', async () => {
    await protectedNote('Diary', 'pw');
    renderWorkspace();
    fireEvent.click(await screen.findByText('Diary'));
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText('Unlock protected node')).toBeNull());
    expect(screen.getByText('Pick a note to edit')).toBeTruthy();
  });
});
