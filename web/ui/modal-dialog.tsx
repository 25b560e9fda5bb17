import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

import { focusableElements } from './focusable';
import './ui.css';

export interface ModalDialogProps {
  /** The dialog shows only while true. */
  open: boolean;
  /** The user asked to dismiss it (Escape, a press on the backdrop); the caller decides whether it closes. */
  onClose: () => void;
  /** Element id of the dialog's heading. */
  labelledBy: string;
  /** Extra class of the panel, for a wider variant. */
  className?: string;
  /** "dialog" for dialogs with a form of their own kind. */
  role?: 'alertdialog' | 'dialog';
  /** Keep keyboard focus inside the panel, and give it back to where it was when the dialog closes. */
  containFocus?: boolean;
  children?: ComponentChildren;
}

// Every open dialog listens on the window, so one Escape reaches all the dialogs open at that moment (a dialog
// opened over another closes with it, which is intended).
function useEscape(open: boolean, onClose: () => void): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (!open) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [open]);
}

function useFocusContainment(open: boolean, containFocus: boolean, panel: { current: HTMLDivElement | null }): void {
  useEffect(() => {
    if (!open || !containFocus) return undefined;
    const previous = document.activeElement;
    const element = panel.current;
    if (element !== null) focusableElements(element)[0]?.focus();
    return () => {
      if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    };
  }, [open, containFocus]);
}

// WebKitGTK names a Tab pressed with Shift by its automation "Unidentified", with the Tab key's code.
const TAB_KEY_CODE = 9;

function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.keyCode === TAB_KEY_CODE;
}

// The Tab cycle: the list is gathered anew at each press, since fields come and go and get enabled while open.
function cycleFocus(event: KeyboardEvent, panel: HTMLElement): void {
  if (!isTab(event)) return;
  const focusable = focusableElements(panel);
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (first === undefined || last === undefined) return;
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

/** The frame of every modal dialog: a backdrop over the whole window holding the panel with the caller's content. */
export function ModalDialog({
  open,
  onClose,
  labelledBy,
  className,
  role = 'alertdialog',
  containFocus = false,
  children,
}: ModalDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  useEscape(open, onClose);
  useFocusContainment(open, containFocus, panel);
  if (!open) return null;

  // A press is judged where it starts: one that starts in the panel and ends on the backdrop (a text selection
  // dragged out) does not dismiss.
  const onBackdropMouseDown = (event: MouseEvent) => {
    if (event.target === event.currentTarget) onClose();
  };
  const onPanelKeyDown = (event: KeyboardEvent) => {
    if (containFocus && panel.current !== null) cycleFocus(event, panel.current);
  };
  return (
    <div class="confirm-backdrop" role="presentation" onMouseDown={onBackdropMouseDown}>
      <div
        ref={panel}
        class={className ? `confirm-dialog ${className}` : 'confirm-dialog'}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        onKeyDown={onPanelKeyDown}
      >
        {children}
      </div>
    </div>
  );
}
