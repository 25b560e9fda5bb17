import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { createRef } from 'preact';
import { forwardRef } from 'preact/compat';
import { useImperativeHandle } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { createLazyNoteEditor, type NoteEditorModule } from './lazy-note-editor';
import type { HostTreeItem, NoteEditorHostHandle, NoteEditorHostProps } from './NoteEditorHost';

// A stand-in for the editor's chunk: it names the note it was given and hands out a handle.
const HANDLE = { tryLeave: () => Promise.resolve(true) } as unknown as NoteEditorHostHandle;
const StandInEditor = forwardRef<NoteEditorHostHandle, NoteEditorHostProps>(function StandInEditor(props, ref) {
  useImperativeHandle(ref, () => HANDLE, []);
  return <p data-testid="editor">{props.node?.name ?? 'no note'}</p>;
});
const MODULE: NoteEditorModule = { NoteEditorHost: StandInEditor };

const NOTE = { id: 'n1', name: 'Groceries' } as HostTreeItem;
const props = (node: HostTreeItem | null) => ({ node }) as unknown as NoteEditorHostProps;

function deferred() {
  let settle!: { resolve: (module: NoteEditorModule) => void; reject: (error: Error) => void };
  const promise = new Promise<NoteEditorModule>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

afterEach(cleanup);

describe('the lazily loaded note editor', () => {
  it('shows the empty pane without loading the editor while no note is open', () => {
    const load = vi.fn(() => Promise.resolve(MODULE));
    const { NoteEditorHost } = createLazyNoteEditor(load);
    render(<NoteEditorHost {...props(null)} />);
    expect(screen.getByRole('heading').textContent).toBe('Pick a note to edit');
    expect(load).not.toHaveBeenCalled();
  });

  it('loads the editor for an opened note, showing a spinner until then, and hands out its handle', async () => {
    const chunk = deferred();
    const { NoteEditorHost } = createLazyNoteEditor(() => chunk.promise);
    const ref = createRef<NoteEditorHostHandle>();
    render(<NoteEditorHost ref={ref} {...props(NOTE)} />);
    expect(screen.getByText('Loading the editor…')).toBeTruthy();
    expect(ref.current).toBeNull();
    chunk.resolve(MODULE);
    expect((await screen.findByTestId('editor')).textContent).toBe('Groceries');
    expect(ref.current).toBe(HANDLE);
  });

  it('turns a failed load into an error with a retry that loads again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const load = vi
      .fn<() => Promise<NoteEditorModule>>()
      .mockRejectedValueOnce(new TypeError('Importing a module script failed.'))
      .mockResolvedValueOnce(MODULE);
    const { NoteEditorHost } = createLazyNoteEditor(load);
    render(<NoteEditorHost {...props(NOTE)} />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Couldn’t load the editor');
    expect(screen.queryByTestId('editor')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect((await screen.findByTestId('editor')).textContent).toBe('Groceries');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: 'a prefetched editor shows at once', fails: false, loads: 1 },
    { name: 'a failed prefetch is loaded again when a note opens', fails: true, loads: 2 },
  ])('$name', async ({ fails, loads }) => {
    const load = vi.fn<() => Promise<NoteEditorModule>>();
    if (fails) load.mockRejectedValueOnce(new TypeError('Importing a module script failed.'));
    load.mockResolvedValue(MODULE);
    const lazy = createLazyNoteEditor(load);
    const { rerender } = render(<lazy.NoteEditorHost {...props(null)} />);
    lazy.prefetch();
    lazy.prefetch();
    await act(() => load.mock.results[0]!.value.catch(() => undefined));
    expect(load).toHaveBeenCalledTimes(1);
    rerender(<lazy.NoteEditorHost {...props(NOTE)} />);
    if (!fails) expect(screen.getByTestId('editor').textContent).toBe('Groceries');
    await waitFor(() => expect(screen.getByTestId('editor').textContent).toBe('Groceries'));
    expect(load).toHaveBeenCalledTimes(loads);
  });

  describe("a prefetch with the editor's libraries", () => {
    // Libraries whose loads are settled by the test; `log` has each load's start and the editor's.
    function libraries(count: number, log: string[]) {
      const settles: (() => void)[] = [];
      const loads = Array.from({ length: count }, (_, index) => () => {
        log.push(`library ${index}`);
        return new Promise<void>((resolve) => settles.push(resolve));
      });
      return { loads, settle: (index: number) => settles[index]!() };
    }
    // Longer than the pauses between steps.
    const afterSteps = () => new Promise((resolve) => setTimeout(resolve, 100));

    it('loads them one at a time, the next in a later task, then the editor', async () => {
      const log: string[] = [];
      const { loads, settle } = libraries(3, log);
      const load = vi.fn(() => (log.push('editor'), Promise.resolve(MODULE)));
      const lazy = createLazyNoteEditor(load, loads);
      lazy.prefetch();
      lazy.prefetch();
      expect(log).toEqual(['library 0']);
      settle(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(log).toEqual(['library 0']);
      await vi.waitFor(() => expect(log).toEqual(['library 0', 'library 1']));
      settle(1);
      await vi.waitFor(() => expect(log).toEqual(['library 0', 'library 1', 'library 2']));
      settle(2);
      await vi.waitFor(() => expect(log).toEqual(['library 0', 'library 1', 'library 2', 'editor']));
      render(<lazy.NoteEditorHost {...props(NOTE)} />);
      expect(screen.getByTestId('editor').textContent).toBe('Groceries');
      expect(load).toHaveBeenCalledTimes(1);
    });

    it('goes on past a library that fails to load', async () => {
      const log: string[] = [];
      const failing = () => (log.push('failing'), Promise.reject(new TypeError('Importing a module script failed.')));
      const load = vi.fn(() => (log.push('editor'), Promise.resolve(MODULE)));
      createLazyNoteEditor(load, [failing]).prefetch();
      await vi.waitFor(() => expect(log).toEqual(['failing', 'editor']));
    });

    it('leaves the rest when a note opens meanwhile: the editor loads at once, once', async () => {
      const log: string[] = [];
      const { loads, settle } = libraries(2, log);
      const load = vi.fn(() => (log.push('editor'), Promise.resolve(MODULE)));
      const lazy = createLazyNoteEditor(load, loads);
      lazy.prefetch();
      render(<lazy.NoteEditorHost {...props(NOTE)} />);
      expect((await screen.findByTestId('editor')).textContent).toBe('Groceries');
      settle(0);
      await afterSteps();
      expect(log).toEqual(['library 0', 'editor']);
      expect(load).toHaveBeenCalledTimes(1);
    });
  });
});
