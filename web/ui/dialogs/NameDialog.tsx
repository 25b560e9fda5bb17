import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { ModalDialog } from '../modal-dialog';
import { useTranslator } from '../../i18n';

export interface NameDialogProps {
  readonly open: boolean;
  readonly headingId: string;
  readonly heading: string;
  readonly initialName: string;
  readonly nameLabel: string;
  readonly submitLabel: string;
  readonly busyLabel: string;
  readonly failedText: string;
  readonly onCancel: () => void;
  /** Runs with the trimmed name; a rejection's message shows on the dialog's error line. */
  readonly onSubmit: (name: string) => Promise<void>;
  /** Controls between the name field and the error line, such as the note type. */
  readonly children?: ComponentChildren;
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message !== '' ? error.message : null;
}

/** The dialogs that take a name: create and rename share this form. */
export function NameDialog(props: NameDialogProps) {
  const { t } = useTranslator();
  const [name, setName] = useState(props.initialName);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!props.open) return;
    setName(props.initialName);
    setBusy(false);
    setError(null);
    // The name is selected once the dialog is drawn, unless typing has already begun: the first letters typed
    // right after the dialog opened would otherwise be replaced.
    const frame = requestAnimationFrame(() => {
      const input = field.current;
      if (input === null) return;
      if (document.activeElement !== input) input.focus();
      if (input.value === props.initialName) input.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [props.open]);

  const trimmed = name.trim();
  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy || trimmed === '') return;
    setBusy(true);
    setError(null);
    try {
      await props.onSubmit(trimmed);
    } catch (failure) {
      setError(messageOf(failure) ?? props.failedText);
    }
    setBusy(false);
  };

  return (
    <ModalDialog open={props.open} onClose={props.onCancel} labelledBy={props.headingId} role="dialog" containFocus>
      <form class="name-dialog" onSubmit={(event) => void submit(event)}>
        <h2 id={props.headingId}>{props.heading}</h2>
        <input
          ref={field}
          class="name-dialog-field"
          type="text"
          value={name}
          aria-label={props.nameLabel}
          onInput={(event) => setName(event.currentTarget.value)}
        />
        {props.children}
        {error !== null && (
          <p class="name-dialog-error" role="alert">
            {error}
          </p>
        )}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" disabled={busy} onClick={props.onCancel}>
            {t('dialogs.cancel')}
          </button>
          <button type="submit" class="btn-primary" disabled={busy || trimmed === ''}>
            {busy ? props.busyLabel : props.submitLabel}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}
