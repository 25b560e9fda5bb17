import { fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { QuickNotePanel } from './QuickNotePanel';
import { createQuickNoteController, type QuickNotePort } from './quick-note-controller';

const ISO_UTC_MILLISECONDS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

type CaptureArgs = Parameters<QuickNotePort['captureText']>[0];

function fakePort(capture: (args: CaptureArgs) => Promise<unknown> = async () => 'capture-1') {
  let shown: () => void = () => undefined;
  let focusChanged: (focused: boolean) => void = () => undefined;
  const stops = { shown: vi.fn(), focus: vi.fn() };
  const port = {
    captureText: vi.fn(capture),
    setPending: vi.fn(async (_pending: boolean) => null),
    hideWindow: vi.fn(async () => undefined),
    startDragging: vi.fn(async () => undefined),
    onShown: vi.fn(async (handler: () => void) => {
      shown = handler;
      return stops.shown;
    }),
    onFocusChanged: vi.fn(async (handler: (focused: boolean) => void) => {
      focusChanged = handler;
      return stops.focus;
    }),
    errorMessage: (error: unknown) => `message for ${String(error)}`,
    now: () => new Date(Date.UTC(2026, 11, 16, 14, 5, 9, 7)),
  } satisfies QuickNotePort;
  return { port, stops, show: () => shown(), focus: (focused: boolean) => focusChanged(focused) };
}

function mount(fake = fakePort()) {
  const controller = createQuickNoteController(fake.port);
  const view = render(<QuickNotePanel controller={controller} />);
  const field = view.container.querySelector('textarea') as HTMLTextAreaElement;
  const save = view.container.querySelector('.quick-note-save') as HTMLButtonElement;
  const type = (text: string) => fireEvent.input(field, { target: { value: text } });
  const foot = () => view.container.querySelector('.quick-note-foot > span') as HTMLElement;
  return { ...fake, ...view, controller, field, save, type, foot };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('QuickNotePanel', () => {
  it('shows its texts, focuses the field and reports no pending text at mount', async () => {
    const panel = mount();
    expect(panel.container.querySelector('.quick-note-titlebar')?.textContent).toBe('Quick Note');
    expect(panel.field.placeholder).toBe('Type a note for your Inbox…');
    expect(panel.field.getAttribute('aria-label')).toBe('Quick note');
    expect(panel.field.maxLength).toBe(60_000);
    expect(panel.foot().className).toBe('quick-note-hint');
    expect(panel.save.textContent).toBe('Save Ctrl+↩');
    expect(document.activeElement).toBe(panel.field);
    expect(panel.port.setPending.mock.calls).toEqual([[false]]);
  });

  it('blank text offers no save, even by Ctrl+Return, yet counts as pending', async () => {
    const panel = mount();
    panel.type('   ');
    expect(panel.save.disabled).toBe(true);
    fireEvent.keyDown(panel.field, { key: 'Enter', ctrlKey: true });
    expect(panel.port.captureText).not.toHaveBeenCalled();
    expect(panel.port.setPending.mock.calls.at(-1)).toEqual([true]);
    panel.type('');
    expect(panel.port.setPending.mock.calls.at(-1)).toEqual([false]);
  });

  it('Ctrl+Return saves the text as typed with the time in UTC, then empties and hides', async () => {
    const panel = mount();
    panel.type('  first line\nsecond line ');
    expect(panel.save.disabled).toBe(false);
    const enter = fireEvent.keyDown(panel.field, { key: 'Enter', ctrlKey: true });
    expect(enter).toBe(false); // the new line is not inserted
    await vi.waitFor(() => expect(panel.port.hideWindow).toHaveBeenCalledTimes(1));
    expect(panel.port.captureText).toHaveBeenCalledTimes(1);
    const args = panel.port.captureText.mock.calls[0]![0];
    expect(args).toEqual({ title: '', text: '  first line\nsecond line ', capturedAt: '2026-12-16T14:05:09.007Z' });
    expect(args.capturedAt).toMatch(ISO_UTC_MILLISECONDS);
    expect(panel.field.value).toBe('');
    // Pending while typed and while saving, then false once the field is empty.
    expect(panel.port.setPending.mock.calls.map(([pending]) => pending)).toEqual([false, true, true, false]);
  });

  it('Return alone is left to the field, and a second save waits for the first', async () => {
    let finish: (value: unknown) => void = () => undefined;
    const panel = mount(fakePort(() => new Promise((resolve) => (finish = resolve))));
    panel.type('note');
    expect(fireEvent.keyDown(panel.field, { key: 'Enter' })).toBe(true);
    fireEvent.click(panel.save);
    expect(panel.save.disabled).toBe(true);
    fireEvent.keyDown(panel.field, { key: 'Enter', ctrlKey: true });
    expect(panel.port.captureText).toHaveBeenCalledTimes(1);
    finish('id');
    await vi.waitFor(() => expect(panel.field.value).toBe(''));
  });

  it('a refused save shows the translated message and keeps the text; showing again clears it and selects all', async () => {
    const panel = mount(fakePort(async () => Promise.reject(new Error('CAPTURE_NOT_READY'))));
    panel.type('keep me');
    fireEvent.click(panel.save);
    await vi.waitFor(() => expect(panel.foot().className).toBe('quick-note-error'));
    expect(panel.foot().getAttribute('role')).toBe('alert');
    expect(panel.foot().textContent).toBe('message for Error: CAPTURE_NOT_READY');
    expect(panel.field.value).toBe('keep me');
    expect(panel.port.hideWindow).not.toHaveBeenCalled();
    expect(panel.port.setPending.mock.calls.at(-1)).toEqual([true]);

    panel.field.blur();
    await vi.waitFor(() => expect(panel.port.onShown).toHaveBeenCalled());
    panel.show();
    await vi.waitFor(() => expect(panel.foot().className).toBe('quick-note-hint'));
    expect(document.activeElement).toBe(panel.field);
    expect([panel.field.selectionStart, panel.field.selectionEnd]).toEqual([0, 'keep me'.length]);
  });

  it('the real error texts come from the capture error code', async () => {
    const fake = fakePort(async () => Promise.reject(new Error('CAPTURE_NOT_READY')));
    const { captureErrorMessage } = await import('./error-message');
    const panel = mount({ ...fake, port: { ...fake.port, errorMessage: (error) => captureErrorMessage(error) } });
    panel.type('text');
    fireEvent.click(panel.save);
    await vi.waitFor(() =>
      expect(panel.foot().textContent).toBe(
        'Open Quillmark and sign in once before adding notes from outside the app.',
      ),
    );
  });

  it('Escape and losing the focus hide the window and keep the text', async () => {
    const panel = mount();
    panel.type('draft');
    expect(fireEvent.keyDown(panel.field, { key: 'Escape' })).toBe(false);
    expect(panel.port.hideWindow).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(panel.port.onFocusChanged).toHaveBeenCalled());
    panel.focus(true);
    expect(panel.port.hideWindow).toHaveBeenCalledTimes(1);
    panel.focus(false);
    expect(panel.port.hideWindow).toHaveBeenCalledTimes(2);
    expect(panel.field.value).toBe('draft');
    expect(panel.port.setPending.mock.calls.at(-1)).toEqual([true]);
    expect(panel.port.captureText).not.toHaveBeenCalled();
  });

  it('a press on the title strip moves the window; unmounting ends both subscriptions', async () => {
    const panel = mount();
    fireEvent.mouseDown(panel.container.querySelector('.quick-note-titlebar')!, { button: 0 });
    fireEvent.mouseDown(panel.container.querySelector('.quick-note-titlebar')!, { button: 2 });
    expect(panel.port.startDragging).toHaveBeenCalledTimes(1);
    // Also a subscription that the host confirms only after the panel is gone is ended.
    panel.unmount();
    await vi.waitFor(() => expect(panel.stops.shown).toHaveBeenCalledTimes(1));
    await vi.waitFor(() => expect(panel.stops.focus).toHaveBeenCalledTimes(1));
  });
});
