import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AnchoredPopover } from './anchored-popover';

let anchor: HTMLButtonElement;

beforeEach(() => {
  anchor = document.createElement('button');
  anchor.textContent = 'Colour';
  document.body.append(anchor);
});

afterEach(() => {
  cleanup();
  anchor.remove();
});

describe('AnchoredPopover', () => {
  it('renders nothing without an anchor', () => {
    render(<AnchoredPopover anchor={null} onClose={vi.fn()} ariaLabel="Colours" />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws a marked panel into the body, outside the tree of its caller', () => {
    const { container } = render(
      <div class="toolbar">
        <AnchoredPopover anchor={anchor} onClose={vi.fn()} ariaLabel="Colours" className="colour-menu">
          <button type="button">Red</button>
        </AnchoredPopover>
      </div>,
    );
    const panel = screen.getByRole('dialog', { name: 'Colours' });
    expect(panel.parentElement).toBe(document.body);
    expect(container.contains(panel)).toBe(false);
    expect(panel.className).toBe('mac-popover mac-popover--below colour-menu');
    expect(panel.hasAttribute('data-todo-card-portal')).toBe(true);
    expect(panel.tabIndex).toBe(-1);
    expect(panel.querySelector('.mac-popover__arrow')).not.toBeNull();
    expect(panel.querySelector('.mac-popover__body')?.textContent).toBe('Red');
  });

  it('closes on a press outside, but not on one inside, on the anchor or in a context menu', () => {
    const onClose = vi.fn();
    const menu = document.createElement('div');
    menu.setAttribute('data-context-menu', '');
    menu.innerHTML = '<span>Rename</span>';
    document.body.append(menu);
    render(
      <AnchoredPopover anchor={anchor} onClose={onClose} ariaLabel="Colours">
        <button type="button">Red</button>
      </AnchoredPopover>,
    );
    fireEvent.mouseDown(screen.getByText('Red'));
    fireEvent.mouseDown(anchor);
    fireEvent.mouseDown(menu.querySelector('span') as Element);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    menu.remove();
  });

  it('sees an outside press before the handler of what was pressed', () => {
    const order: string[] = [];
    const outside = document.createElement('button');
    outside.addEventListener('mousedown', () => order.push('button'));
    document.body.append(outside);
    render(<AnchoredPopover anchor={anchor} onClose={() => order.push('popover')} ariaLabel="Colours" />);
    fireEvent.mouseDown(outside);
    expect(order).toEqual(['popover', 'button']);
    outside.remove();
  });

  it('closes on Escape inside and keeps it from a dialog underneath', () => {
    const onClose = vi.fn();
    const onWindowKey = vi.fn();
    window.addEventListener('keydown', onWindowKey);
    render(
      <AnchoredPopover anchor={anchor} onClose={onClose} ariaLabel="Colours">
        <input aria-label="Hex" />
      </AnchoredPopover>,
    );
    fireEvent.keyDown(screen.getByLabelText('Hex'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onWindowKey).not.toHaveBeenCalled();
    window.removeEventListener('keydown', onWindowKey);
  });

  it('leaves an Escape that an inner element handled', () => {
    const onClose = vi.fn();
    render(
      <AnchoredPopover anchor={anchor} onClose={onClose} ariaLabel="Colours">
        <input aria-label="Hex" onKeyDown={(event) => event.preventDefault()} />
      </AnchoredPopover>,
    );
    fireEvent.keyDown(screen.getByLabelText('Hex'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('stops listening once it has no anchor', () => {
    const onClose = vi.fn();
    const { rerender } = render(<AnchoredPopover anchor={anchor} onClose={onClose} ariaLabel="Colours" />);
    rerender(<AnchoredPopover anchor={null} onClose={onClose} ariaLabel="Colours" />);
    fireEvent.mouseDown(document.body);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
