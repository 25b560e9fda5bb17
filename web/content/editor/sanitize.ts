// The first clean-up of stored HTML before the editor's schema reads it, and the whole clean-up of a printed note's
// body. Stored HTML may come from another client or from someone who shares the note, so it is outside input: the
// schema drops whatever it does not know, but this pass takes out what must never reach a live document even for
// a moment, and every address that would be fetched from outside the application.
import { addressAsRead, type AttributeVerdict, purifyHtml } from '../html/purifier';

// Taken out with their content where the purifier knows it to be dangerous (script, style, frames, SVG, MathML).
const REMOVED_ELEMENTS = [
  'script',
  'style',
  'iframe',
  'object',
  'embed',
  'link',
  'base',
  'meta',
  'form',
  'svg',
  'math',
];
// Addresses the document would fetch that no stored note writes.
const REMOVED_ATTRIBUTES = ['srcset', 'poster', 'background', 'action', 'formaction', 'ping', 'xlink:href'];
// The schema's own attributes that are not in the purifier's HTML vocabulary.
const SCHEMA_ATTRIBUTES = ['target', 'colwidth'];

const LOCAL_PICTURE = /^(?:data:image\/|blob:)/i;
const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// A style that names a picture or another resource (url(), image-set() and the like), or hides a name in escapes.
const FETCHING_STYLE = /\\|url\s*\(|image(?:-set)?\s*\(|cross-fade\s*\(|element\s*\(|@import/i;

/** True for a `src` that loads nothing from outside: a data: picture, a blob: address or a path of the app. */
function isLocalSource(value: string): boolean {
  const address = addressAsRead(value);
  if (LOCAL_PICTURE.test(address)) return true;
  // "//host/x" and "\\host\x" name another host without a scheme.
  return !ANY_SCHEME.test(address) && !/^[/\\]{2}/.test(address);
}

function storedAttributeRule(name: string, value: string): AttributeVerdict {
  if (name === 'src') return isLocalSource(value) ? 'keep' : 'drop';
  if (name === 'style' && FETCHING_STYLE.test(value)) return 'drop';
  // The purifier's own address check takes out javascript: (also split by tabs or line feeds) and the like.
  return 'judge';
}

/**
 * Stored HTML without scripts, styles, frames, plug-ins, linked resources, base, meta, form, SVG or MathML
 * elements, event handlers, javascript: addresses or pictures and styles that load from outside the application.
 * Cleaned in an inert document: nothing in it loads or runs meanwhile.
 */
export function sanitizeStoredHtml(html: string): string {
  return purifyHtml(
    html,
    {
      USE_PROFILES: { html: true },
      FORBID_TAGS: REMOVED_ELEMENTS,
      FORBID_ATTR: REMOVED_ATTRIBUTES,
      ADD_ATTR: SCHEMA_ATTRIBUTES,
    },
    storedAttributeRule,
  );
}
