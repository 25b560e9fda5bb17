import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ModalDialog } from '../modal-dialog';
import { ContextMenu, type MenuEntry, placeContextMenu } from './ContextMenu';

afterEach(cleanup);

const item = (label: string, extra: Partial<Extract<MenuEntry, { onSelect: () => void }>> = {}): MenuEntry => ({
  label,
  onSelect: vi.fn(),
  ...extra,
});

describe('placeContextMenu', () => {
  const entries: MenuEntry[] = [item('a'), { separator: true }, { heading: 'h' }, item('b')];
  // Height estimate: 16 + 3 × 32 + 9 = 121.
  it.each([
    ['far from the edges', 40, 50, { width: 1280, height: 800 }, { left: 40, top: 50 }],
    ['near the bottom right of a small window', 390, 290, { width: 400, height: 300 }, { left: 192, top: 179 }],
    ['smaller than the menu: may go above the window', 10, 10, { width: 150, height: 100 }, { left: -58, top: -21 }],
  ])('%s', (_name, x, y, viewport, expected) => {
    expect(placeContextMenu(x, y, entries, viewport)).toEqual(expected);
  });

  it('a rendered menu in a small window is shifted up and left by its estimated size', () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(400);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(300);
    render(<ContextMenu x={395} y={295} entries={[item('One'), item('Two')]} onClose={() => undefined} />);
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe('192px');
    expect(menu.style.top).toBe(`${300 - 16 - 64}px`);
    expect(menu.parentElement).toBe(document.body);
    vi.restoreAllMocks();
  });
});

describe('ContextMenu', () => {
  it('Escape closes the menu and never reaches the dialog beneath it', () => {
    const closeDialog = vi.fn();
    const closeMenu = vi.fn();
    render(
      <>
        <ModalDialog open onClose={closeDialog} labelledBy="x">
          <h2 id="x">Dialog</h2>
        </ModalDialog>
        <ContextMenu x={10} y={10} entries={[item('One')]} onClose={closeMenu} />
      </>,
    );
    const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(closeMenu).toHaveBeenCalledOnce();
    expect(event.defaultPrevented).toBe(true);
    expect(closeDialog).not.toHaveBeenCalled();
  });

  it('choosing an entry closes the menu first and then runs it; a disabled entry does nothing', () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push('close'));
    const chosen = vi.fn(() => order.push('select'));
    const disabled = vi.fn();
    render(
      <ContextMenu
        x={0}
        y={0}
        entries={[item('Go', { onSelect: chosen }), item('Off', { onSelect: disabled, disabled: true })]}
        onClose={onClose}
      />,
    );
    fireEvent.click(screen.getByRole('menuitem', { name: 'Off' }));
    expect(disabled).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Go' }));
    expect(order).toEqual(['close', 'select']);
  });

  it('a press outside closes it, a press inside does not', () => {
    const onClose = vi.fn();
    render(<ContextMenu x={0} y={0} entries={[item('One')]} onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole('menuitem'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('check items get a check column for every item; roles, indent and danger styling', () => {
    render(
      <ContextMenu
        x={0}
        y={0}
        entries={[
          item('Name', { checked: true }),
          item('Date', { checked: false, indent: 2 }),
          { separator: true },
          { heading: 'More' },
          item('Delete', { destructive: true }),
        ]}
        onClose={() => undefined}
      />,
    );
    const checks = screen.getAllByRole('menuitemcheckbox');
    expect(checks.map((c) => c.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    expect(checks[1]!.style.paddingLeft).toBe('34px');
    expect(document.querySelectorAll('.context-menu-check')).toHaveLength(3);
    expect(document.querySelector('.context-menu-check')!.textContent).toBe('✓');
    expect(screen.getByRole('separator')).toBeTruthy();
    expect(screen.getByRole('presentation').textContent).toBe('More');
    expect(screen.getByRole('menuitem', { name: 'Delete' }).classList.contains('is-destructive')).toBe(true);
  });
});
