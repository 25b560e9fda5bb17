const HTML_ESCAPES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#039;',
};

/** A plain text as rich-text HTML: one paragraph per line, every character shown as itself. */
export function plainTextToHtml(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((line) => `<p>${line.replace(/[&<>"']/g, (character) => HTML_ESCAPES[character] ?? character)}</p>`)
    .join('');
}
