// The HTML of a rich clipping from the pasteboard as note HTML: formatting asked for by styles becomes elements,
// everything outside a small vocabulary goes, and the clipping's pictures are embedded within a budget.
// The clipping is outside input: it is only ever parsed in inert documents, which run no script and load nothing.
import { addressAsRead, type AttributeVerdict, purifyHtml } from '../html/purifier';
import { prepareImageForEmbed } from './image-embed';

/** Bytes of decoded picture data one clipping may embed. */
export const RICH_CLIP_IMAGE_BUDGET_BYTES = 4 * 1024 * 1024;

export interface RichClip {
  readonly html: string;
  /** The clipping's pictures; the HTML names picture N as "qm-clip:N". */
  readonly images: readonly Blob[];
}

export type ImagePreparer = (image: Blob) => Promise<string | null>;

const CLIP_REFERENCE = /^qm-clip:(\d{1,3})$/;
const WEB_ADDRESS = /^https?:\/\//i;

const ALLOWED_TAGS = [
  'p',
  'br',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'strong',
  'b',
  'em',
  'i',
  'u',
  's',
  'strike',
  'del',
  'a',
  'ul',
  'ol',
  'li',
  'blockquote',
  'pre',
  'code',
  'hr',
  'sub',
  'sup',
  'mark',
  'table',
  'thead',
  'tbody',
  'tr',
  'th',
  'td',
  'img',
  'div',
];
const ALLOWED_ATTR = ['href', 'src', 'alt', 'data-qm-src', 'colspan', 'rowspan'];
const ALLOWED_URI = /^(?:(?:https?|mailto):|qm-clip:\d{1,3}$)/i;
const BLOCK_CONTENT = 'p, h1, h2, h3, h4, h5, h6, ul, ol, li, blockquote, pre, hr, table, div';

type Format = 'strong' | 'em' | 'u' | 's';
const FORMAT_ORDER: readonly Format[] = ['strong', 'em', 'u', 's'];
const TAGS_GIVING: Readonly<Record<Format, readonly string[]>> = {
  strong: ['B', 'STRONG'],
  em: ['I', 'EM'],
  u: ['U'],
  s: ['S', 'STRIKE', 'DEL'],
};

function inertDocument(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

function fontWeight(style: CSSStyleDeclaration): number {
  const weight = style.fontWeight.trim().toLowerCase();
  if (weight === 'bold' || weight === 'bolder') return 700;
  if (weight === 'normal' || weight === 'lighter') return 400;
  const number = Number(weight);
  return Number.isFinite(number) ? number : 0;
}

function unwrap(element: Element): void {
  element.replaceWith(...element.childNodes);
}

// Bold, italic, underline and strike-through asked for by style attributes become the elements that say so.
function foldStyles(html: string): string {
  const document = inertDocument(html);
  for (const element of document.body.querySelectorAll<HTMLElement>('[style]')) {
    const weight = fontWeight(element.style);
    // A bold element styled light is plain text (as some editors write their non-bold runs).
    if ((element.tagName === 'B' || element.tagName === 'STRONG') && weight > 0 && weight < 600) {
      unwrap(element);
      continue;
    }
    const decoration = `${element.style.textDecoration} ${element.style.textDecorationLine}`;
    const asked: Readonly<Record<Format, boolean>> = {
      strong: weight >= 600,
      em: /italic|oblique/.test(element.style.fontStyle),
      u: decoration.includes('underline'),
      s: decoration.includes('line-through'),
    };
    const wrappers = FORMAT_ORDER.filter((format) => asked[format] && !TAGS_GIVING[format].includes(element.tagName));
    const [outer, ...inner] = wrappers;
    if (outer === undefined) continue;
    const outermost = document.createElement(outer);
    let innermost = outermost;
    for (const format of inner) {
      const next = document.createElement(format);
      innermost.append(next);
      innermost = next;
    }
    innermost.append(...element.childNodes);
    element.append(outermost);
  }
  return document.body.innerHTML;
}

// A clipping's pictures come only from its own files ("qm-clip:N"), so every address must pass the list (the
// purifier alone would let data: addresses through on pictures whatever the list says).
function clipAttributeRule(name: string, value: string): AttributeVerdict {
  return (name === 'src' || name === 'href') && !ALLOWED_URI.test(addressAsRead(value)) ? 'drop' : 'judge';
}

/** The clipping's HTML within the note vocabulary: its elements, attributes and addresses only. */
export function sanitizeClipHtml(html: string): string {
  return purifyHtml(
    html,
    {
      ALLOWED_TAGS,
      ALLOWED_ATTR,
      ALLOW_DATA_ATTR: false,
      ALLOWED_URI_REGEXP: ALLOWED_URI,
      // Attributes outside this list are judged as addresses; these two hold numbers.
      ADD_URI_SAFE_ATTR: ['colspan', 'rowspan'],
    },
    clipAttributeRule,
  );
}

function decodedSize(dataUrl: string): number {
  return Math.floor(((dataUrl.length - dataUrl.indexOf(',') - 1) * 3) / 4);
}

async function embedPictures(body: HTMLElement, clip: RichClip, prepare: ImagePreparer): Promise<void> {
  const prepared = new Map<number, string | null>();
  let spent = 0;
  let exhausted = false;
  const preparedImage = async (index: number): Promise<string | null> => {
    const known = prepared.get(index);
    if (known !== undefined) return known;
    let result: string | null = null;
    if (!exhausted) {
      const image = clip.images[index];
      result = image === undefined ? null : await prepare(image).catch(() => null);
      if (result !== null) {
        const size = decodedSize(result);
        if (spent + size > RICH_CLIP_IMAGE_BUDGET_BYTES) {
          exhausted = true;
          result = null;
        } else {
          spent += size;
        }
      }
    }
    prepared.set(index, result);
    return result;
  };

  for (const image of [...body.querySelectorAll('img')]) {
    const reference = CLIP_REFERENCE.exec(image.getAttribute('src') ?? '');
    const index = reference === null ? -1 : Number(reference[1]);
    const dataUrl = index >= 0 && index < clip.images.length ? await preparedImage(index) : null;
    if (dataUrl !== null) {
      image.setAttribute('src', dataUrl);
      image.removeAttribute('data-qm-src');
      continue;
    }
    const address = [image.getAttribute('data-qm-src'), image.getAttribute('src')]
      .map((value) => (value ?? '').trim())
      .find((value) => WEB_ADDRESS.test(value));
    if (address !== undefined) {
      const link = body.ownerDocument.createElement('a');
      link.setAttribute('href', address);
      link.textContent = (image.getAttribute('alt') ?? '').trim() || address;
      image.replaceWith(link);
    } else {
      image.remove();
    }
  }
}

// Divisions are not part of a note: one holding blocks gives way to them, one holding text becomes a paragraph.
function flattenDivisions(body: HTMLElement): void {
  for (const division of [...body.querySelectorAll('div')].reverse()) {
    if (division.querySelector(BLOCK_CONTENT) !== null) {
      unwrap(division);
    } else {
      const paragraph = body.ownerDocument.createElement('p');
      paragraph.append(...division.childNodes);
      division.replaceWith(paragraph);
    }
  }
}

/** The clipping as note HTML; `prepare` embeds a picture (a failure leaves it out). */
export async function renderRichClip(clip: RichClip, prepare: ImagePreparer = prepareImageForEmbed): Promise<string> {
  const folded = /\sstyle\s*=/i.test(clip.html) ? foldStyles(clip.html) : clip.html;
  const body = inertDocument(sanitizeClipHtml(folded)).body;
  await embedPictures(body, clip, prepare);
  flattenDivisions(body);
  return body.innerHTML.trim();
}
