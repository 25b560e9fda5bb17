// Where capture notices go: the capture importer's status line, which is not part of this build. Until it is, a
// notice is written to the console.
export function notifyCapture(message: string): void {
  console.warn('[capture]', message);
}
