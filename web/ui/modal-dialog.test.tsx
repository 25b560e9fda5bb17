import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ModalDialog } from './modal-dialog';

afterEach(cleanup);

function Dialog(props: { onClose: () => void; open?: boolean; role?: 'dialog'; className?: string; id?: string }) {
  const heading = props.id ?? 'heading';
  return (
    <ModalDialog
      open={props.open ?? true}
      onClose={props.onClose}
      labelledBy={heading}
      role={props.role}
      className={props.className}
    >
      <h2 id={heading}>Delete note?</h2>
      <p>It goes for good.</p>
      <div class="confirm-actions">
        <button type="button">Cancel</button>
      </div>
    </ModalDialog>
  );
}

describe('ModalDialog', () => {
  it('renders nothing while closed', () => {
    const { container } = render(<Dialog open={false} onClose={vi.fn()} />);
    expect(container.innerHTML).toBe('');
  });

  it('draws a backdrop holding a labelled modal panel', () => {
    render(<Dialog onClose={vi.fn()} />);
    const panel = screen.getByRole('alertdialog', { name: 'Delete note?' });
    expect(panel.className).toBe('confirm-dialog');
    expect(panel.getAttribute('aria-modal')).toBe('true');
    const backdrop = panel.parentElement;
    expect(backdrop?.className).toBe('confirm-backdrop');
    expect(backdrop?.getAttribute('role')).toBe('presentation');
  });

  it('takes the role and the extra class of a form dialog', () => {
    render(<Dialog onClose={vi.fn()} role="dialog" className="settings-dialog" />);
    expect(screen.getByRole('dialog').className).toBe('confirm-dialog settings-dialog');
  });

  it('asks every open dialog to close on one Escape', () => {
    const under = vi.fn();
    const over = vi.fn();
    render(
      <>
        <Dialog id="under" onClose={under} />
        <Dialog id="over" onClose={over} />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(under).toHaveBeenCalledTimes(1);
    expect(over).toHaveBeenCalledTimes(1);
  });

  it('stops listening for Escape once closed', () => {
    const onClose = vi.fn();
    const { rerender } = render(<Dialog onClose={onClose} />);
    rerender(<Dialog onClose={onClose} open={false} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('closes on a press that starts on the backdrop, not on one that starts in the panel', () => {
    const onClose = vi.fn();
    render(<Dialog onClose={onClose} />);
    const panel = screen.getByRole('alertdialog');
    const backdrop = panel.parentElement as HTMLElement;

    // Pressed in the panel, released on the backdrop (a selection dragged out of a field).
    fireEvent.mouseDown(screen.getByText('It goes for good.'));
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.mouseDown(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('ModalDialog keeping focus', () => {
  it('gives focus back to where it was when it closes', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { rerender } = render(
      <ModalDialog open onClose={vi.fn()} labelledBy="t" containFocus>
        <h2 id="t">Title</h2>
      </ModalDialog>,
    );
    (document.activeElement as HTMLElement | null)?.blur();
    rerender(
      <ModalDialog open={false} onClose={vi.fn()} labelledBy="t" containFocus>
        <h2 id="t">Title</h2>
      </ModalDialog>,
    );
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
