// The default welcome tree: a welcome note, a gallery of eight photos, a plain-text note, a note on the tree's
// look and a folder with a first tip, in the account's language.

import { WELCOME_V2, type WelcomeContentV2 } from './content-v2';
import { WELCOME_PHOTOS } from './photos';
import { WELCOME_SCHEMAS, type Progress, type WelcomeClient, type WelcomeLocale } from './types';

const IMAGE_PLACEHOLDER = /\{\{image:([^}]+)\}\}/g;

/** The language's content laid over the English one: a missing item, or label, takes the English. */
export function welcomeContent(locale: WelcomeLocale): WelcomeContentV2 {
  const english = WELCOME_V2.en;
  const own = WELCOME_V2[locale];
  return { ...english, ...own, labels: { ...english.labels, ...own.labels } };
}

/** "{{image:name}}" becomes the named picture when the map has it, else nothing; the body is trimmed. */
export function applyImagePlaceholders(html: string, images: Readonly<Record<string, string>>): string {
  return html
    .replace(IMAGE_PLACEHOLDER, (_, name: string) => {
      const url = images[name];
      return url === undefined ? '' : `<img src="${url}" alt="" data-align="center">`;
    })
    .trim();
}

/** "coconut-ice-cream" → "Coconut Ice Cream". */
export function titleCaseStem(stem: string): string {
  return stem
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(' ');
}

export function mimeTypeOf(fileName: string): string {
  const extension = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase();
  const types: Readonly<Record<string, string>> = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    webp: 'image/webp',
    gif: 'image/gif',
    avif: 'image/avif',
  };
  return types[extension] ?? 'application/octet-stream';
}

interface GalleryEntry {
  readonly attachmentId: string;
  readonly caption: string;
  readonly uploadedAt: string;
}

async function addPhotos(
  client: WelcomeClient,
  galleryId: string,
  content: WelcomeContentV2,
  progress: Progress,
): Promise<GalleryEntry[]> {
  const uploadedAt = new Date().toISOString();
  const items: GalleryEntry[] = [];
  for (const photo of WELCOME_PHOTOS) {
    const fileName = `gallery-${photo.stem}.jpg`;
    try {
      progress(`  Uploading image: ${fileName}`);
      const answer = await client.loadAsset(photo.url);
      if (!answer.ok) throw new Error(`Failed to load welcome asset ${fileName}: HTTP ${answer.status}`);
      const data = await answer.blob();
      const record = await client.attachments.uploadAttachment(galleryId, {
        name: fileName,
        type: mimeTypeOf(fileName),
        data,
      });
      const caption = content.galleryCaptionOverrides[photo.stem] ?? titleCaseStem(photo.stem);
      items.push({ attachmentId: record.attachmentId, caption, uploadedAt });
    } catch (error: unknown) {
      client.warn?.(`Welcome gallery: failed to add ${fileName}`, error);
    }
  }
  return items;
}

export async function createWelcomeTreeV2(
  client: WelcomeClient,
  progress: Progress = () => undefined,
  locale: WelcomeLocale = 'en',
): Promise<void> {
  const content = welcomeContent(locale);
  const { labels } = content;
  const richText = (body: string) => ({ text: applyImagePlaceholders(body, content.images), encrypted: true });
  const note = async (
    label: string,
    metadata: { readonly type: string; readonly schema: string; readonly [field: string]: string },
    body: unknown,
    parentNodeId?: string,
  ) => {
    progress(`Creating note: ${label}`);
    const node = await client.nodes.create({
      label,
      metadata,
      content: body,
      ...(parentNodeId !== undefined ? { parentNodeId } : {}),
    });
    progress(`  ✓ Created: ${label}`);
    return node;
  };
  try {
    await note(
      labels.welcomeLabel,
      { type: 'rich_text', schema: WELCOME_SCHEMAS.rich_text, icon: 'book-open', iconColor: 'violet' },
      richText(content.welcome),
    );

    progress(`Creating gallery: ${labels.galleryLabel}`);
    const gallery = await client.nodes.create({
      label: labels.galleryLabel,
      metadata: { type: 'gallery', schema: WELCOME_SCHEMAS.gallery },
    });
    const items = await addPhotos(client, gallery.nodeId, content, progress);
    await client.nodes.update(gallery.nodeId, {
      content: { items, viewMode: 'grid', sortBy: 'manual', sortDirection: 'asc', encrypted: true },
    });
    progress(`  ✓ Created: ${labels.galleryLabel} (${items.length} images)`);

    await note(
      labels.plainTextLabel,
      { type: 'plain_text', schema: WELCOME_SCHEMAS.plain_text, icon: 'file' },
      { text: content.plainText.trim(), encrypted: true },
    );
    await note(
      labels.treeStyleLabel,
      { type: 'rich_text', schema: WELCOME_SCHEMAS.rich_text, icon: 'lightbulb' },
      richText(content.treeStyle),
    );

    progress(`Creating folder: ${labels.myNotesLabel}`);
    const folder = await client.nodes.create({
      label: labels.myNotesLabel,
      metadata: { type: 'folder', schema: WELCOME_SCHEMAS.folder },
    });
    progress(`  ✓ Created: ${labels.myNotesLabel}`);
    await note(
      labels.startHereLabel,
      { type: 'rich_text', schema: WELCOME_SCHEMAS.rich_text, icon: 'sticky-note', iconColor: 'green' },
      richText(content.startHere),
      folder.nodeId,
    );
  } catch (error: unknown) {
    throw new Error(`Failed to create welcome tree (v2): ${error instanceof Error ? error.message : String(error)}`);
  }
}
