/** The text of a failure: its own message, or none when it has no message to show. */
export function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message !== '' ? error.message : null;
}

/** A dialog's error line; nothing while there is no error. */
export function FormError({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <p class="form-error" role="alert">
      {message}
    </p>
  );
}
