// The note editor host on a real encrypted vault and the stand-in service: opening, dirty tracking, saving,
// leaving, the draft, changes from another device and conflicts, with the real editors.
import { randomUUID } from 'node:crypto';

import type { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { createRef } from 'preact';
import { beforeAll, describe, expect, it, vi } from 'vitest';

import type { QuillmarkClient } from '../../client';
import { TEST_PASSWORD, testClient } from '../../client/testing';
import { WorkspaceView } from '../../workspace';
import { type PrintModel, printNote } from '../print/print-note';
import { useNoteVault } from '../testing';
import type { TodoEditorHandle } from '../todo/todo-editor-controller';
import {
  type HostTreeItem,
  NoteEditorHost,
  type NoteEditorHostHandle,
  type NoteEditorHostProps,
} from './NoteEditorHost';

const vault = useNoteVault(cleanup);
const { createNote } = vault;

const RICH = { type: 'rich_text', schema: 'qm.richtext.v3' };
const PLAIN = { type: 'plain_text', schema: 'qm.plaintext.v1' };

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

function mount(node: HostTreeItem | null, overrides: Partial<NoteEditorHostProps> = {}) {
  const handle = createRef<NoteEditorHostHandle>();
  const base: NoteEditorHostProps = {
    client: vault.account.client,
    repository: vault.repository,
    signedIn: true,
    conflict: false,
    pendingSync: false,
    onVaultChanged: vi.fn(),
    vaultRevision: 0,
    node,
    onLabelChanged: vi.fn(),
    ...overrides,
  };
  const view = render(<NoteEditorHost ref={handle} {...base} />);
  let props = base;
  const update = (changes: Partial<NoteEditorHostProps>) => {
    props = { ...props, ...changes };
    view.rerender(<NoteEditorHost ref={handle} {...props} />);
  };
  return { handle, props: base, update };
}

const saveButton = () => screen.queryByRole('button', { name: /^Save/ });
const plainField = () => screen.getByRole('textbox', { name: 'Note content' }) as HTMLTextAreaElement;
const titleField = () => screen.getByRole('textbox', { name: 'Note title' }) as HTMLInputElement;
const storedContent = async (id: string) =>
  JSON.parse((await vault.store.getNode(id))?.contentJson ?? 'null') as unknown;

describe('opening', () => {
  it('shows the empty pane without a node', () => {
    mount(null);
    expect(screen.getByText('Pick a note to edit')).toBeTruthy();
  });

  it('counts characters in UTF-16 units and the size in UTF-8 bytes', async () => {
    const note = await createNote('Stats', PLAIN, { text: 'héllo😀', encrypted: true });
    mount(note);
    const stats = await screen.findByRole('group', { name: 'Note stats' });
    expect(stats.textContent).toBe('7 characters10BUTF-8');
  });

  it('shows a load failure with its message', async () => {
    mount(
      { id: randomUUID(), name: 'Missing', kind: 'note' },
      { signedIn: false, client: testClient(vault.standIn.service) },
    );
    expect(await screen.findByText('Couldn’t open this note')).toBeTruthy();
  });

  it('drops the late answer for a note that is no longer open', async () => {
    const first = await createNote('First', PLAIN, { text: 'first body', encrypted: true });
    const second = await createNote('Second', PLAIN, { text: 'second body', encrypted: true });
    const held = deferred();
    const real = vault.repository.getNode.bind(vault.repository);
    vi.spyOn(vault.repository, 'getNode').mockImplementation(async (id, options) => {
      if (id === first.id) await held.promise;
      return real(id, options);
    });
    const { update } = mount(first);
    update({ node: second });
    await waitFor(() => expect(plainField().value).toBe('second body'));
    held.resolve();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(plainField().value).toBe('second body');
    expect(titleField().value).toBe('Second');
  });

  it.each([
    ['todo', { tasks: [] }, 'This build has no editor for to-do lists yet; the list is kept as it is.'],
    [
      'gallery',
      { items: [], viewMode: 'grid' },
      'This build has no editor for galleries yet; the gallery is kept as it is.',
    ],
  ])('shows a %s with its title and no plain-text editor', async (type, content, line) => {
    const note = await createNote('Kept', { type, schema: `qm.${type}.v1` }, content);
    mount(note);
    expect(await screen.findByText(line)).toBeTruthy();
    expect(titleField().value).toBe('Kept');
    expect(screen.queryByRole('textbox', { name: 'Note content' })).toBeNull();
  });
});

describe('opening a note the vault has not kept yet', () => {
  // A note another device wrote: the sync brings its row, and its body comes from the service when it is opened.
  async function serviceNote(text: string): Promise<HostTreeItem> {
    const id = randomUUID();
    await vault.account.client.nodes.create({
      nodeId: id,
      label: 'Fetched',
      metadata: PLAIN,
      content: { text, encrypted: true },
      parentNodeId: null,
    });
    await vault.repository.syncInBackground();
    expect(await storedContent(id)).toBeNull();
    return { id, name: 'Fetched', kind: 'note' };
  }

  /** Holds the vault's keeping of fetched nodes until `release`, then keeps as usual or fails with `failure`. */
  function holdTheKeep(failure?: Error) {
    const held = deferred();
    const started = deferred();
    const real = vault.store.cacheRetrievedNode.bind(vault.store);
    vi.spyOn(vault.store, 'cacheRetrievedNode').mockImplementation(async (node) => {
      started.resolve();
      await held.promise;
      if (failure !== undefined) throw failure;
      return real(node);
    });
    return { started: started.promise, release: held.resolve };
  }

  it('shows the body before the vault has kept it, then keeps it', async () => {
    const note = await serviceNote('from the service');
    const keep = holdTheKeep();
    mount(note);
    await keep.started;
    await waitFor(() => expect(plainField().value).toBe('from the service'));
    expect(screen.getByText('Encrypted & saved')).toBeTruthy();
    expect(await storedContent(note.id)).toBeNull();

    keep.release();
    await waitFor(async () =>
      expect(await storedContent(note.id)).toEqual({ text: 'from the service', encrypted: true }),
    );
    expect(plainField().value).toBe('from the service');
  });

  it('keeps edits typed and saved while the vault was keeping the body', async () => {
    const note = await serviceNote('first');
    const keep = holdTheKeep();
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('first'));
    fireEvent.input(plainField(), { target: { value: 'first, saved' } });
    fireEvent.click(saveButton()!);
    await screen.findByText(/Saved on this computer|Encrypted & saved/);
    fireEvent.input(plainField(), { target: { value: 'first, saved, typed' } });

    keep.release();
    await waitFor(() => expect(vault.store.cacheRetrievedNode).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(plainField().value).toBe('first, saved, typed');
    expect(await storedContent(note.id)).toEqual({ text: 'first, saved', encrypted: true });
    fireEvent.click(saveButton()!);
    await waitFor(async () =>
      expect(await storedContent(note.id)).toEqual({ text: 'first, saved, typed', encrypted: true }),
    );
  });

  it.each([
    ['without edits shows the failure, as when the body could not be fetched', null, null],
    ['keeps what was typed meanwhile in the editor', 'typed meanwhile', 'typed meanwhile'],
  ])('a keep that fails %s', async (_case, typed, field) => {
    const note = await serviceNote('fetched');
    const keep = holdTheKeep(new Error('DISK_FULL'));
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('fetched'));
    if (typed !== null) fireEvent.input(plainField(), { target: { value: typed } });

    keep.release();
    if (field === null) {
      expect(await screen.findByText('Couldn’t open this note')).toBeTruthy();
      expect(screen.queryByRole('textbox', { name: 'Note content' })).toBeNull();
    } else {
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(plainField().value).toBe(field);
      expect(saveButton()).toBeTruthy();
    }
  });
});

describe('dirty tracking and saving', () => {
  it('shows a rich note whose HTML the editor normalises as saved', async () => {
    const note = await createNote('Rich', RICH, {
      text: '<p>Hello <b>bold</b></p><ul><li>one</li></ul>',
      encrypted: true,
    });
    mount(note);
    expect(await screen.findByText('Encrypted & saved')).toBeTruthy();
    expect(saveButton()).toBeNull();
  });

  it('returns to saved without a write when a typed character is deleted again', async () => {
    const note = await createNote('Plain', PLAIN, { text: 'abc', encrypted: true });
    const write = vi.spyOn(vault.repository, 'update');
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('abc'));
    fireEvent.input(plainField(), { target: { value: 'abcd' } });
    expect(saveButton()).toBeTruthy();
    fireEvent.input(plainField(), { target: { value: 'abc' } });
    expect(screen.getByText('Encrypted & saved')).toBeTruthy();
    expect(write).not.toHaveBeenCalled();
  });

  it('saves a title of spaces as "Untitled" and tells the workspace', async () => {
    const note = await createNote('Named', PLAIN, { text: 'x', encrypted: true });
    const { props } = mount(note);
    await screen.findByText('Encrypted & saved');
    fireEvent.input(titleField(), { target: { value: '   ' } });
    fireEvent.click(saveButton()!);
    await screen.findByText('Encrypted & saved');
    expect((await vault.store.getNode(note.id))?.label).toBe('Untitled');
    expect(props.onLabelChanged).toHaveBeenCalledWith(note.id, 'Untitled');
  });

  it.each([
    ['todo', { tasks: [{ id: 'kept' }], view: 'list' }],
    ['gallery', { items: [{ attachmentId: 'a1', uploadedAt: '2026-01-01' }], viewMode: 'grid' }],
  ])('saves only the label of a %s', async (type, content) => {
    const note = await createNote('List', { type, schema: `qm.${type}.v1` }, content);
    const { handle } = mount(note);
    await screen.findByText(/^This build has no editor/);
    fireEvent.input(titleField(), { target: { value: 'Renamed' } });
    expect(handle.current?.isDirtyForMenu()).toBe(true);
    await act(async () => handle.current?.saveFromMenu());
    await waitFor(() => expect(handle.current?.isDirtyForMenu()).toBe(false));
    expect((await vault.store.getNode(note.id))?.label).toBe('Renamed');
    expect(await storedContent(note.id)).toEqual(content);
  });

  it('shows "Saved on this computer" while the save waits to sync', async () => {
    const note = await createNote('Queued', PLAIN, { text: 'a', encrypted: true });
    const { update } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    fireEvent.click(saveButton()!);
    update({ pendingSync: true });
    expect(await screen.findByText('Saved on this computer')).toBeTruthy();
    expect(await storedContent(note.id)).toEqual({ text: 'ab', encrypted: true });
  });

  it('keeps what was typed while a save ran and stays unsaved', async () => {
    const note = await createNote('Busy', PLAIN, { text: 'one', encrypted: true });
    const held = deferred();
    const real = vault.repository.update.bind(vault.repository);
    vi.spyOn(vault.repository, 'update').mockImplementation(async (id, patch) => {
      await held.promise;
      return real(id, patch);
    });
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('one'));
    fireEvent.input(plainField(), { target: { value: 'one two' } });
    fireEvent.click(saveButton()!);
    expect(screen.getByText('Saving…')).toBeTruthy();
    fireEvent.input(plainField(), { target: { value: 'one two three' } });
    held.resolve();
    await waitFor(() => expect(saveButton()).toBeTruthy());
    expect(plainField().value).toBe('one two three');
    expect(await storedContent(note.id)).toEqual({ text: 'one two', encrypted: true });
  });

  it('keeps the fields other clients wrote in a note of an unknown type', async () => {
    const note = await createNote(
      'Foreign',
      { type: 'sketch', schema: 'other.sketch.v2' },
      { text: 'old', strokes: [1, 2], encrypted: true },
    );
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('old'));
    fireEvent.input(plainField(), { target: { value: 'new' } });
    fireEvent.click(saveButton()!);
    await screen.findByText('Encrypted & saved');
    expect(await storedContent(note.id)).toEqual({ text: 'new', strokes: [1, 2], encrypted: true });
  });

  it('keeps every edit after a failed write and offers Retry', async () => {
    const note = await createNote('Failing', PLAIN, { text: 'a', encrypted: true });
    vi.spyOn(vault.repository, 'update').mockRejectedValueOnce(new Error('The disk is full.'));
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    fireEvent.click(saveButton()!);
    expect(await screen.findByText('The disk is full.')).toBeTruthy();
    expect(plainField().value).toBe('ab');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Encrypted & saved');
    expect(await storedContent(note.id)).toEqual({ text: 'ab', encrypted: true });
  });
});

describe('a disk that fills while the note is open', () => {
  it('names the full disk, keeps the text, and saves it on Retry once there is room', async () => {
    const note = await createNote('Full', PLAIN, { text: 'a', encrypted: true });
    vi.spyOn(vault.repository, 'update').mockRejectedValueOnce(new Error('DISK_FULL'));
    mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    fireEvent.click(saveButton()!);
    expect(
      await screen.findByText('The disk is full. Your text is still here; free some space, then retry.'),
    ).toBeTruthy();
    expect(screen.queryByText('DISK_FULL')).toBeNull();
    expect(plainField().value).toBe('ab');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Encrypted & saved');
    expect(await storedContent(note.id)).toEqual({ text: 'ab', encrypted: true });
  });
});

describe('leaving and the draft', () => {
  it('asks before leaving unsaved edits; a failing Save keeps the note open with its error', async () => {
    const note = await createNote('Draft', PLAIN, { text: 'a', encrypted: true });
    vi.spyOn(vault.repository, 'update').mockRejectedValueOnce(new Error('The disk is full.'));
    const { handle } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    let left: Promise<boolean> | undefined;
    act(() => void (left = handle.current!.tryLeave()));
    await screen.findByText('Unsaved changes');
    expect(await handle.current!.tryLeave()).toBe(false);
    fireEvent.click(screen.getAllByRole('button', { name: 'Save' }).at(-1)!);
    expect(await left).toBe(false);
    expect(await screen.findByText('The disk is full.')).toBeTruthy();
    expect(plainField().value).toBe('ab');
  });

  it('discards edits on Discard and leaves', async () => {
    const note = await createNote('Draft', PLAIN, { text: 'a', encrypted: true });
    const { handle } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    fireEvent.input(titleField(), { target: { value: 'Other' } });
    let left: Promise<boolean> | undefined;
    act(() => void (left = handle.current!.tryLeave()));
    fireEvent.click(await screen.findByRole('button', { name: 'Discard' }));
    expect(await left).toBe(true);
    expect(plainField().value).toBe('a');
    expect(titleField().value).toBe('Draft');
    expect(await storedContent(note.id)).toEqual({ text: 'a', encrypted: true });
  });

  it('commits the draft, and says so when that fails', async () => {
    const note = await createNote('Draft', PLAIN, { text: 'a', encrypted: true });
    const { handle } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('a'));
    fireEvent.input(plainField(), { target: { value: 'ab' } });
    await act(() => handle.current!.commitDraft());
    expect(await storedContent(note.id)).toEqual({ text: 'ab', encrypted: true });
    fireEvent.input(plainField(), { target: { value: 'abc' } });
    vi.spyOn(vault.repository, 'update').mockRejectedValueOnce(new Error('The disk is full.'));
    await expect(handle.current!.commitDraft()).rejects.toThrow('Could not save the open draft.');
  });

  it('stays on a to-do list whose last write failed, and leaves once it is written', async () => {
    const note = await createNote('Tasks', { type: 'todo', schema: 'qm.todo.v1' }, { tasks: [] });
    const todo: TodoEditorHandle = {
      flush: vi.fn(async () => undefined),
      isBusy: () => false,
      flushOrThrow: vi.fn().mockRejectedValueOnce(new Error('Could not save the list.')).mockResolvedValue(undefined),
      getPrintBodyHtml: () => 'Buy milk',
    };
    const { handle } = mount(note, {
      renderTodo: (slot) => {
        slot.registerHandle(todo);
        return <p>to-do editor for {slot.title}</p>;
      },
    });
    await screen.findByText('to-do editor for Tasks');
    let left: Promise<boolean> | undefined;
    act(() => void (left = handle.current!.tryLeave()));
    await screen.findByText('Unsaved changes');
    expect(screen.getByText('Could not save the list.')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Save' }).at(-1)!);
    expect(await left).toBe(true);
    expect(todo.flushOrThrow).toHaveBeenCalledTimes(2);
    expect(handle.current!.getPrintModel()).toEqual({ title: 'Tasks', bodyHtml: 'Buy milk', kind: 'plain' });
    expect(handle.current!.canPrintForMenu()).toBe(true);
  });
});

describe('typing in a rich note: the editor hands its HTML on when typing pauses, and every step takes it first', () => {
  // The toolbar over a rich note measures itself; jsdom has no layout.
  beforeAll(() => {
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
  });
  const richEditor = () => (document.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
  // A key press at the end of the last paragraph; the timer that hands the HTML on has not run when this returns.
  const typeAtEnd = (text: string) =>
    act(() => {
      const editor = richEditor();
      editor.view.dispatch(editor.state.tr.insertText(text, editor.state.doc.content.size - 1));
    });

  async function openRich(text: string) {
    const note = await createNote('Rich', RICH, { text, encrypted: true });
    const mounted = mount(note);
    await screen.findByText('Encrypted & saved');
    await waitFor(() => expect(document.querySelector('.ProseMirror')).toBeTruthy());
    return { note, ...mounted };
  }

  // A key whose HTML was handed on after a pause, then one whose HTML was not.
  async function openTyped() {
    const opened = await openRich('<p>ab</p>');
    typeAtEnd('c');
    await screen.findByText('3 characters');
    typeAtEnd('d');
    return opened;
  }

  const savedBody = async (id: string) => ((await storedContent(id)) as { text?: string } | null)?.text;

  it.each<[string, (typed: Awaited<ReturnType<typeof openTyped>>) => Promise<string | undefined>]>([
    [
      'the Save button',
      async ({ note }) => {
        fireEvent.click(saveButton()!);
        await screen.findByText('Encrypted & saved');
        return savedBody(note.id);
      },
    ],
    [
      'Save in the menu and its shortcut',
      async ({ note, handle }) => {
        act(() => handle.current!.saveFromMenu());
        await screen.findByText('Encrypted & saved');
        return savedBody(note.id);
      },
    ],
    [
      'leaving for another note, answered with Save',
      async ({ note, handle }) => {
        let left: Promise<boolean> | undefined;
        act(() => void (left = handle.current!.tryLeave()));
        fireEvent.click((await screen.findAllByRole('button', { name: 'Save' })).at(-1)!);
        expect(await left).toBe(true);
        return savedBody(note.id);
      },
    ],
    [
      'the draft written at lock, sign-out and quit',
      async ({ note, handle }) => {
        await act(() => handle.current!.commitDraft());
        return savedBody(note.id);
      },
    ],
    ['printing', async ({ handle }) => handle.current!.getPrintModel()?.bodyHtml],
  ])('%s gets the last key at once', async (_path, trigger) => {
    const typed = await openTyped();
    expect(await trigger(typed)).toBe('<p>abcd</p>');
  });

  it('marks the note unsaved at the first key, and counts the characters once typing pauses', async () => {
    await openRich('<p>abc</p>');
    typeAtEnd('d');
    expect(saveButton()).toBeTruthy();
    expect(await screen.findByText('4 characters')).toBeTruthy();
  });

  it('saves what an undo right after a save brought back', async () => {
    const { note, handle } = await openRich('<p>abc</p>');
    typeAtEnd('d');
    fireEvent.click(saveButton()!);
    await waitFor(async () => expect(await savedBody(note.id)).toBe('<p>abcd</p>'));
    act(() => void richEditor().commands.undo());
    act(() => handle.current!.saveFromMenu());
    await waitFor(async () => expect(await savedBody(note.id)).toBe('<p>abc</p>'));
  });

  it('keeps what was just typed when another device changes the note, and saves it', async () => {
    const { note, update } = await openTyped();
    const other = testClient(vault.standIn.service);
    await other.auth.login(vault.account.username, TEST_PASSWORD);
    await other.nodes.update(note.id, { content: { text: '<p>theirs</p>', encrypted: true } });
    await vault.repository.syncInBackground();
    typeAtEnd('e');
    update({ vaultRevision: 1 });
    expect((await screen.findByRole('status')).textContent).toContain('This note changed on another device.');
    expect(richEditor().getHTML()).toBe('<p>abcde</p>');
    fireEvent.click(saveButton()!);
    await waitFor(async () => expect(await savedBody(note.id)).toBe('<p>abcde</p>'));
  });
});

describe('print models', () => {
  it.each([
    ['plain', PLAIN, { text: 'a < b', encrypted: true }, { title: 'Untitled', bodyHtml: 'a < b', kind: 'plain' }],
    ['rich', RICH, { text: '<p>Hi</p>', encrypted: true }, { title: 'Untitled', bodyHtml: '<p>Hi</p>', kind: 'rich' }],
    ['gallery', { type: 'gallery', schema: 'qm.gallery.v1' }, { items: [] }, null],
  ])('offers the %s model', async (_kind, metadata, content, model) => {
    const note = await createNote('  ', metadata, content);
    const { handle } = mount(note);
    await screen.findByText('Encrypted & saved');
    expect(handle.current!.getPrintModel()).toEqual(model);
    expect(handle.current!.canPrintForMenu()).toBe(model !== null);
  });
});

describe('changes made elsewhere', () => {
  async function otherDevice(): Promise<QuillmarkClient> {
    const other = testClient(vault.standIn.service);
    await other.auth.login(vault.account.username, TEST_PASSWORD);
    return other;
  }

  it('reloads a clean note when another device changed it', async () => {
    const note = await createNote('Shared', PLAIN, { text: 'v1', encrypted: true });
    const { update } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('v1'));
    await (await otherDevice()).nodes.update(note.id, { content: { text: 'v2 from elsewhere', encrypted: true } });
    await vault.repository.syncInBackground();
    update({ vaultRevision: 1 });
    await waitFor(() => expect(plainField().value).toBe('v2 from elsewhere'));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows the notice over unsaved edits, then a conflict bar after Save, and Keep mine leaves a copy', async () => {
    const note = await createNote('Shared', PLAIN, { text: 'v1', encrypted: true });
    const { update } = mount(note);
    await waitFor(() => expect(plainField().value).toBe('v1'));
    fireEvent.input(plainField(), { target: { value: 'mine' } });
    await (await otherDevice()).nodes.update(note.id, { content: { text: 'theirs', encrypted: true } });
    await vault.repository.syncInBackground();
    update({ vaultRevision: 1 });
    expect((await screen.findByRole('status')).textContent).toContain('This note changed on another device.');
    expect(plainField().value).toBe('mine');

    fireEvent.click(saveButton()!);
    await screen.findByText('Saved on this computer').catch(() => screen.findByText('Encrypted & saved'));
    await vault.repository.syncInBackground();
    const conflicts = await vault.repository.listConflicts();
    expect(conflicts.map((op) => op.nodeId)).toEqual([note.id]);
    update({ conflict: true, vaultRevision: 2 });
    const bar = await screen.findByRole('alert');
    expect(bar.textContent).toContain('Choose which version to keep');

    fireEvent.input(plainField(), { target: { value: 'mine!' } });
    expect((screen.getByRole('button', { name: 'Keep mine' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Keep mine' }).title).toBe('Save your edits first');
    fireEvent.input(plainField(), { target: { value: 'mine' } });

    fireEvent.click(screen.getByRole('button', { name: 'Keep mine' }));
    await waitFor(async () => expect(await vault.repository.listConflicts()).toEqual([]));
    update({ conflict: false, vaultRevision: 3 });
    const labels = (await vault.repository.getTreeNodes()).map((node) => node.label);
    expect(labels).toContain('Shared (server conflict copy)');
    await vault.repository.syncInBackground();
    expect((await vault.account.client.nodes.retrieve(note.id, true)).content).toEqual({
      text: 'mine',
      encrypted: true,
    });
  });
});

describe('in the workspace', () => {
  it('saves and prints the open note from the menu, and commits the draft when the application quits', async () => {
    await createNote('A & <b>', PLAIN, { text: 'first line\nsecond <line>', encrypted: true });
    let menu: (id: string) => void = () => undefined;
    let quitSaver: (() => Promise<void>) | null = null;
    const printHtml = vi.fn(async (_html: string) => null);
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
        shell={{
          subscribeMenuActions: async (handler) => ((menu = handler), () => undefined),
          setMenuEnabled: async () => undefined,
          registerQuitSaver: (save) => ((quitSaver = save), () => (quitSaver = null)),
          printNote: (model) => printNote(model as PrintModel, async (_command, args) => printHtml(args.html)),
        }}
      />,
    );
    fireEvent.click(await screen.findByText('A & <b>'));
    await waitFor(() => expect(plainField().value).toBe('first line\nsecond <line>'));
    fireEvent.input(plainField(), { target: { value: 'edited' } });
    act(() => menu('save'));
    await screen.findByText(/Saved on this computer|Encrypted & saved/);
    expect(await storedText(vault.repository, 'A & <b>')).toEqual({ text: 'edited', encrypted: true });

    act(() => menu('print'));
    await waitFor(() => expect(printHtml).toHaveBeenCalledTimes(1));
    const printed = new DOMParser().parseFromString(printHtml.mock.calls[0]![0] as string, 'text/html');
    expect(printed.querySelector('h1')?.textContent).toBe('A & <b>');
    expect(printed.querySelector('pre')?.textContent).toBe('edited');

    fireEvent.input(plainField(), { target: { value: 'typed before quitting' } });
    await act(() => quitSaver!());
    expect(await storedText(vault.repository, 'A & <b>')).toEqual({ text: 'typed before quitting', encrypted: true });
  });
});

async function storedText(repository: typeof vault.repository, label: string): Promise<unknown> {
  const node = (await repository.getTreeNodes()).find((candidate) => candidate.label === label);
  return node === undefined ? undefined : (await repository.getNode(node.nodeId)).content;
}
