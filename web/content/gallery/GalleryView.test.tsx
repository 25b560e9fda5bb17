// The gallery on a real vault and the stand-in service: uploads through the file input, the item menu, the
// information and rename dialogs, deleting, and the same gallery offline from the caches.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';

import type { GalleryItem } from '../formats/node-formats';
import { useNoteVault, useObjectUrls } from '../testing';
import type { GalleryMedia } from './gallery-controller';
import { GalleryView, type GalleryViewProps } from './GalleryView';

const vault = useNoteVault(cleanup);
const GALLERY = { type: 'gallery', schema: 'qm.gallery.v1' };

// jsdom draws no pictures: previews are made by this stand-in, and every object URL is tracked.
const media: GalleryMedia = {
  isVideoFile: (file) => file.type.startsWith('video/'),
  fixVideoFileType: (file) => file,
  prepareVideoFile: async (file) => file,
  createVideoPoster: async (_file, options) => {
    options.onDuration?.(75);
    return new Blob(['poster'], { type: 'image/jpeg' });
  },
  createImageThumbnail: async (file) => new Blob(['thumb:', file], { type: 'image/jpeg' }),
};
const liveUrls = useObjectUrls();

function mount(nodeId: string, content: unknown, overrides: Partial<GalleryViewProps> = {}) {
  return render(
    <GalleryView
      nodeId={nodeId}
      client={vault.account.client}
      repository={vault.repository}
      signedIn
      content={content}
      editable
      media={media}
      {...overrides}
    />,
  );
}

async function storedItems(nodeId: string): Promise<GalleryItem[]> {
  const node = await vault.repository.getNode(nodeId);
  return (node.content as { items: GalleryItem[] }).items;
}

function choose(files: File[]) {
  const input = screen.getByTestId('gallery-file-input') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  fireEvent.change(input);
}

describe('GalleryView', () => {
  it('adds photos and a video, shows info, renames, deletes, and opens offline from the caches', async () => {
    const note = await vault.createNote('Trip', GALLERY, { items: [], viewMode: 'grid' });
    const view = mount(note.id, { items: [], viewMode: 'grid' });
    await screen.findByText('Add photos to get started.');
    choose([
      new File(['first'], 'beach.jpg', { type: 'image/jpeg' }),
      new File(['second'], 'dunes.jpg', { type: 'image/jpeg' }),
      new File(['video'], 'waves.webm', { type: 'video/webm' }),
    ]);
    await waitFor(async () => expect(await storedItems(note.id)).toHaveLength(3), { timeout: 20_000 });
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'View photo' })).toHaveLength(2));
    expect(screen.getByRole('button', { name: 'Play video' })).toBeTruthy();
    expect(screen.getByLabelText('Video duration: 1:15')).toBeTruthy();
    const items = await storedItems(note.id);
    expect(items.every((entry) => typeof entry.thumbnailAttachmentId === 'string')).toBe(true);
    expect(items[2]?.durationSeconds).toBe(75);

    const firstTile = () => screen.getAllByRole('listitem')[0]!;
    fireEvent.click(within(firstTile()).getByRole('button', { name: 'More actions' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Info' }));
    const info = await screen.findByRole('dialog', { name: 'Info' });
    expect(within(info).getByText(/^(beach|dunes)\.jpg$/)).toBeTruthy();
    expect(within(info).getByText('Photo')).toBeTruthy();
    expect(within(info).getByText('image/jpeg')).toBeTruthy();
    fireEvent.click(within(info).getByRole('button', { name: 'Close' }));

    fireEvent.click(within(firstTile()).getByRole('button', { name: 'More actions' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Rename' }));
    const field = (await screen.findByRole('textbox', { name: 'New name' })) as HTMLInputElement;
    fireEvent.input(field, { target: { value: '  shore.jpg ' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'New name' })).toBeNull());
    const client = vault.account.client;
    const renamed = await client.attachments.decryptAttachmentMetadataAsync(
      await client.attachments.getAttachment(note.id, items[0]!.attachmentId),
      note.id,
    );
    expect(renamed.filename).toBe('shore.jpg');

    fireEvent.click(within(screen.getAllByRole('listitem')[1]!).getByRole('button', { name: 'More actions' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(async () =>
      expect((await storedItems(note.id)).map((entry) => entry.attachmentId)).toEqual([
        items[0]!.attachmentId,
        items[2]!.attachmentId,
      ]),
    );
    view.unmount();
    // Every picture the view made is released when it closes.
    await waitFor(() => expect(liveUrls.size).toBe(0));

    mount(note.id, await vault.repository.getNode(note.id).then((node) => node.content), {
      signedIn: false,
      client: null,
    });
    await screen.findByText(/Offline: photos you opened before/);
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'View photo' })).toHaveLength(1));
    expect((screen.getByRole('button', { name: 'Play video' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Add photos' })).toBeNull();
  }, 60_000);

  it('replaces the view by the error when the list cannot be loaded', async () => {
    const note = await vault.createNote('Broken', GALLERY, { items: [], viewMode: 'grid' });
    const client = vault.account.client;
    const failing = Object.assign(Object.create(client) as typeof client, {
      attachments: Object.assign(Object.create(client.attachments) as typeof client.attachments, {
        listAttachments: () => Promise.reject(new Error('')),
      }),
    });
    mount(note.id, { items: [{ attachmentId: 'x', uploadedAt: '' }] }, { client: failing });
    await screen.findByText('Could not load gallery photos.');
  });
});
