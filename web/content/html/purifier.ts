// The front end's one HTML sanitiser: a DOMPurify instance of our own, so that its address hook touches no other
// sanitising on the page. Every caller states its rule for attribute values with its call; sanitising runs
// synchronously, so the rule in force is the caller's for exactly that call. Input is only ever parsed in an
// inert document, where nothing loads or runs while it is cleaned.
import DOMPurify, { type Config, type DOMPurify as Purifier } from 'dompurify';

/**
 * The verdict on one attribute (its lower-case name and its value with surrounding white space trimmed):
 * "drop" removes it, "keep" keeps it past the purifier's own address check (for addresses the purifier does not
 * know, such as blob:), "judge" leaves it to the purifier's own checks.
 */
export type AttributeVerdict = 'drop' | 'keep' | 'judge';
export type AttributeRule = (name: string, value: string) => AttributeVerdict;

let shared: Purifier | null = null;
let activeRule: AttributeRule | null = null;

function purifier(): Purifier {
  if (shared !== null) return shared;
  const instance = DOMPurify(window);
  instance.addHook('uponSanitizeAttribute', (_node, data) => {
    const verdict = activeRule?.(data.attrName, data.attrValue) ?? 'judge';
    if (verdict === 'drop') data.keepAttr = false;
    else if (verdict === 'keep') data.forceKeepAttr = true;
  });
  shared = instance;
  return instance;
}

/** The HTML cleaned by the purifier with `config`, every attribute first judged by `rule`. */
export function purifyHtml(html: string, config: Config, rule: AttributeRule): string {
  const previous = activeRule;
  activeRule = rule;
  try {
    return String(purifier().sanitize(html, { ...config, RETURN_DOM: false, RETURN_DOM_FRAGMENT: false }));
  } finally {
    activeRule = previous;
  }
}

/** An address attribute's value as a browser reads it: ASCII white space and control characters removed. */
export function addressAsRead(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u0020\u007f]/g, '');
}
