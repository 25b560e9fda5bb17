// The attachments dialog on a real vault and the stand-in service: listing, uploading, previewing, saving a copy
// through the save dialog, deleting, and what stays available offline.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';

import { useNoteVault, useObjectUrls } from '../testing';
import { AttachmentsPanel, type AttachmentsPanelProps } from './AttachmentsPanel';

const vault = useNoteVault(cleanup);
const liveUrls = useObjectUrls();
const RICH = { type: 'rich_text', schema: 'qm.richtext.v3' };
// A 1x1 PNG.
const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

function mount(nodeId: string, overrides: Partial<AttachmentsPanelProps> = {}) {
  const props: AttachmentsPanelProps = {
    open: true,
    client: vault.account.client,
    repository: vault.repository,
    signedIn: true,
    nodeId,
    onClose: vi.fn(),
    onCount: vi.fn(),
    saveFile: vi.fn(async () => true),
    ...overrides,
  };
  return { props, view: render(<AttachmentsPanel {...props} />) };
}

async function noteWithFiles(...files: { name: string; type: string; data: Uint8Array }[]) {
  const note = await vault.createNote('With files', RICH, { text: '<p></p>' });
  for (const file of files) await vault.account.client.attachments.uploadAttachment(note.id, file);
  return note;
}

const row = (name: string) => screen.getByText(name).closest('li') as HTMLElement;

describe('AttachmentsPanel', () => {
  it('lists the files, counts them, previews an image and saves a copy through the save dialog', async () => {
    const note = await noteWithFiles(
      { name: 'photo.png', type: 'image/png', data: PNG },
      { name: 'notes.txt', type: 'text/plain', data: Uint8Array.from('hello', (c) => c.charCodeAt(0)) },
    );
    const { props } = mount(note.id);
    await screen.findByText('photo.png');
    expect(props.onCount).toHaveBeenLastCalledWith(2);
    expect(within(row('notes.txt')).getByText('5 B')).toBeTruthy();
    expect(within(row('notes.txt')).queryByRole('button', { name: 'Preview notes.txt' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Preview photo.png' }));
    const picture = (await screen.findByRole('img', { name: 'photo.png' })) as HTMLImageElement;
    expect(picture.src).toMatch(/^blob:/);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await screen.findByText('notes.txt');
    expect(liveUrls.size).toBe(0);

    fireEvent.click(screen.getByRole('button', { name: 'Download notes.txt' }));
    await waitFor(() => expect(props.saveFile).toHaveBeenCalledTimes(1));
    const [name, blob] = vi.mocked(props.saveFile!).mock.calls[0]!;
    expect(name).toBe('notes.txt');
    expect(await blob.text()).toBe('hello');
    // Both files were opened, so both are saved for offline use now.
    const cached = await vault.repository.listCachedAttachments(note.id);
    expect(
      cached
        .filter((entry) => entry.hasBytes)
        .map((entry) => entry.filename)
        .sort(),
    ).toEqual(['notes.txt', 'photo.png']);
  });

  it('uploads chosen files with a line each and deletes after the confirmation', async () => {
    const note = await noteWithFiles();
    const { props } = mount(note.id);
    await screen.findByText('No attachments yet.');
    const input = screen.getByTestId('attachments-file-input') as HTMLInputElement;
    const file = new File(['abc'], 'upload.bin', { type: 'application/octet-stream' });
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    fireEvent.change(input);
    await screen.findByText('upload.bin');
    await waitFor(() => expect(props.onCount).toHaveBeenLastCalledWith(1));
    expect(await vault.account.client.attachments.listAttachments(note.id)).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Delete upload.bin' }));
    fireEvent.click(within(row('upload.bin')).getByRole('button', { name: 'Delete' }));
    await screen.findByText('No attachments yet.');
    expect(props.onCount).toHaveBeenLastCalledWith(0);
    expect(await vault.account.client.attachments.listAttachments(note.id)).toEqual([]);
  });

  it('keeps the confirmation with the refusal when deleting fails', async () => {
    const note = await noteWithFiles({ name: 'keep.txt', type: 'text/plain', data: new Uint8Array([1]) });
    const client = vault.account.client;
    const failing = {
      attachments: Object.assign(Object.create(client.attachments) as typeof client.attachments, {
        deleteAttachment: () => Promise.reject(new Error('The service is busy')),
      }),
    };
    mount(note.id, { client: failing });
    await screen.findByText('keep.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Delete keep.txt' }));
    fireEvent.click(within(row('keep.txt')).getByRole('button', { name: 'Delete' }));
    await screen.findByText('The service is busy');
    expect(within(row('keep.txt')).getByRole('button', { name: 'Cancel' })).toBeTruthy();
  });

  it('offline shows only files known here; saved ones open, the others say they need a sign-in', async () => {
    const note = await noteWithFiles(
      { name: 'opened.png', type: 'image/png', data: PNG },
      { name: 'never.txt', type: 'text/plain', data: new Uint8Array([1]) },
    );
    const online = mount(note.id);
    await screen.findByText('opened.png');
    fireEvent.click(screen.getByRole('button', { name: 'Preview opened.png' }));
    await screen.findByRole('img', { name: 'opened.png' });
    online.view.unmount();

    const { props } = mount(note.id, { signedIn: false, client: null });
    await screen.findByText('opened.png');
    expect(screen.getByText(/Offline: files you opened before/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add files' })).toBeNull();
    expect(screen.queryByRole('button', { name: /^Delete / })).toBeNull();
    const never = row('never.txt');
    expect(never.className).toContain('is-unavailable');
    expect(within(never).getByText('Not on this computer')).toBeTruthy();
    expect((within(never).getByRole('button', { name: 'Download never.txt' }) as HTMLButtonElement).disabled).toBe(
      true,
    );

    fireEvent.click(screen.getByRole('button', { name: 'Download opened.png' }));
    await waitFor(() => expect(props.saveFile).toHaveBeenCalledTimes(1));
    expect(new Uint8Array(await vi.mocked(props.saveFile!).mock.calls[0]![1].arrayBuffer())).toEqual(PNG);
  });

  it('shows nothing-saved text offline for a note without saved files', async () => {
    const note = await noteWithFiles();
    mount(note.id, { signedIn: false, client: null });
    await screen.findByText('No files from this note are saved on this computer.');
  });
});
