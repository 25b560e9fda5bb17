// Stored HTML in and out of the editor (the stored form holds data: URLs, the editing form blob: addresses).
import type { EmbeddedImageRegistry } from './embedded-images';
import { swapAddressesForDataUrls, swapDataUrlsForAddresses } from './embedded-images';
import { sanitizeStoredHtml } from './sanitize';

/** Stored HTML ready for the schema: pictures registered, everything unsafe taken out. */
export function loadStoredHtml(html: string, registry: EmbeddedImageRegistry): string {
  return sanitizeStoredHtml(swapDataUrlsForAddresses(html, registry));
}

/** The editor's HTML in stored form. */
export function toStoredHtml(editorHtml: string, registry: EmbeddedImageRegistry): string {
  return swapAddressesForDataUrls(editorHtml, registry);
}
