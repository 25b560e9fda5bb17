// Printing the open note: the editor's print model becomes one self-contained HTML document, which the host prints
// from an offscreen page through the system's print dialog.
import { sanitizeStoredHtml } from '../editor/sanitize';

/** What the open editor would print; a "plain" body is text still to be escaped, a "rich" body is HTML. */
export interface PrintModel {
  readonly title: string;
  readonly bodyHtml: string;
  readonly kind: 'plain' | 'rich';
}

export type PrintInvoke = (command: 'print_html', args: { html: string }) => Promise<unknown>;

/** Escapes the three characters that can open markup; quotes are left alone (no attribute holds our text). */
export function escapeHtml(text: string): string {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
}

export function plainTextPrintBody(text: string): string {
  return `<pre>${escapeHtml(text)}</pre>`;
}

// Linux families lead the stack: the printed page should look the same in the system's sans-serif face.
const FONT_STACK = 'system-ui, "Cantarell", "Noto Sans", "DejaVu Sans", "Helvetica Neue", Arial, sans-serif';

export function composePrintDocument(title: string, body: string): string {
  const escaped = escapeHtml(title);
  return [
    '<!DOCTYPE html>',
    '<html>',
    '<head>',
    '<meta charset="utf-8">',
    `<title>${escaped}</title>`,
    '<style>',
    `  body { font-family: ${FONT_STACK}; color: #000; margin: 2rem; }`,
    '  h1 { font-size: 1.4rem; margin: 0 0 1rem; }',
    '  pre { white-space: pre-wrap; word-wrap: break-word; font-family: inherit; font-size: 1rem; }',
    '  img { max-width: 100%; }',
    '</style>',
    '</head>',
    '<body>',
    `<h1>${escaped}</h1>`,
    body,
    '</body>',
    '</html>',
  ].join('\n');
}

/**
 * The printable document of a model. A rich body may be the stored HTML as another client wrote it (the editor
 * was not ready yet), so it is cleaned the way the editor cleans what it loads.
 */
export function printDocumentOf(model: PrintModel): string {
  const body = model.kind === 'plain' ? plainTextPrintBody(model.bodyHtml) : sanitizeStoredHtml(model.bodyHtml);
  return composePrintDocument(model.title, body);
}

/** Hands the note to the host's print command; a failure ends the request quietly and changes nothing. */
export async function printNote(model: PrintModel, invoke: PrintInvoke): Promise<void> {
  try {
    await invoke('print_html', { html: printDocumentOf(model) });
  } catch (error: unknown) {
    console.error('Printing failed:', error);
  }
}
