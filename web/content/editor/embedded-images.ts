// Pictures stay inside a note's stored HTML as data: URLs. While a note is open the document holds short blob:
// addresses instead, so the editing state and its undo history never copy the large URLs; the registry maps each
// address back to its URL when HTML is produced.

/** The bytes and type of a data: URL whose payload is Base64, or null when it has no comma or does not decode. */
export function decodeDataUrl(url: string): Blob | null {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma < 0) return null;
  const header = url.slice(5, comma);
  const end = header.search(/[;,]/);
  const type = (end < 0 ? header : header.slice(0, end)) || 'application/octet-stream';
  let binary: string;
  try {
    binary = atob(url.slice(comma + 1));
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return new Blob([bytes], { type });
}

/** One per editor: blob: addresses standing for the data: URLs of the open note. */
export class EmbeddedImageRegistry {
  private readonly urlByAddress = new Map<string, string>();
  private readonly addressByUrl = new Map<string, string>();

  /** The address standing for `dataUrl` (the same one for the same URL), or null when it cannot be decoded. */
  register(dataUrl: string): string | null {
    const known = this.addressByUrl.get(dataUrl);
    if (known !== undefined) return known;
    const blob = decodeDataUrl(dataUrl);
    if (blob === null) return null;
    const address = URL.createObjectURL(blob);
    this.urlByAddress.set(address, dataUrl);
    this.addressByUrl.set(dataUrl, address);
    return address;
  }

  dataUrlFor(address: string): string | undefined {
    return this.urlByAddress.get(address);
  }

  get size(): number {
    return this.urlByAddress.size;
  }

  /** Releases every address; the editor is closing. */
  releaseAll(): void {
    for (const address of this.urlByAddress.keys()) URL.revokeObjectURL(address);
    this.urlByAddress.clear();
    this.addressByUrl.clear();
  }
}

// A src attribute after white space, in double or single quotes.
const DATA_IMAGE_SRC = /(\ssrc=)(["'])(data:image\/[^"']*)\2/gi;
const BLOB_SRC = /(\ssrc=)(["'])(blob:[^"']*)\2/gi;

/** Stored HTML with every registrable data:image/ source replaced by its blob: address. */
export function swapDataUrlsForAddresses(html: string, registry: EmbeddedImageRegistry): string {
  return html.replace(DATA_IMAGE_SRC, (whole, prefix: string, quote: string, url: string) => {
    const address = registry.register(url);
    return address === null ? whole : `${prefix}${quote}${address}${quote}`;
  });
}

/**
 * Editing HTML with every blob: address the registry knows replaced by its data: URL. Runs after every key press:
 * the pieces are joined once, which in the web view is several times faster than a replace with a callback when
 * the URLs are megabytes long.
 */
export function swapAddressesForDataUrls(html: string, registry: EmbeddedImageRegistry): string {
  let stored = '';
  let from = 0;
  for (const match of html.matchAll(BLOB_SRC)) {
    const url = registry.dataUrlFor(match[3]!);
    if (url === undefined) continue;
    stored += html.slice(from, match.index) + match[1]! + match[2]! + url + match[2]!;
    from = match.index + match[0].length;
  }
  return from === 0 ? html : stored + html.slice(from);
}
