// The first clean-up of stored HTML before the editor's schema reads it. The schema drops whatever it does not
// know; this pass takes out what must never reach a live document even for a moment.

const REMOVED_ELEMENTS = 'script, style, iframe, object, embed, link';

function isScriptAddress(value: string): boolean {
  return value.trimStart().toLowerCase().startsWith('javascript:');
}

/**
 * Stored HTML without scripts, styles, frames, plug-ins, linked resources, event handlers or javascript: addresses.
 * Parsed in an inert document: nothing in it loads or runs while it is cleaned.
 */
export function sanitizeStoredHtml(html: string): string {
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  for (const element of parsed.querySelectorAll(REMOVED_ELEMENTS)) element.remove();
  for (const element of parsed.body.querySelectorAll('*')) {
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      const scripted = (name === 'href' || name === 'src') && isScriptAddress(attribute.value);
      if (name.startsWith('on') || scripted) element.removeAttribute(attribute.name);
    }
  }
  return parsed.body.innerHTML;
}
