import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { PendingShare } from '../../client';
import { Translator } from '../../i18n';
import { SortContentsDialog } from '../sort/SortContentsDialog';
import type { TreeItem } from '../tree/tree';
import { PendingSharesDialog, relativeTime } from './PendingSharesDialog';
import { ShareInfoDialog } from './ShareInfoDialog';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

const NOW = new Date('2026-06-10T12:00:00Z');

function pending(id: string, fields: Partial<PendingShare> = {}): PendingShare {
  return {
    shareId: id,
    rootNodeId: `root-${id}`,
    sharerUserId: 'u',
    sharerUsername: 'alice',
    sharerFirstName: 'Alice',
    sharerLastName: 'Liddell',
    permission: 'edit',
    createdAt: '2026-06-09T12:00:00Z',
    ...fields,
  };
}

describe('relativeTime', () => {
  it.each([
    ['2026-06-10T11:59:30Z', '30 seconds ago'],
    ['2026-06-10T11:00:00Z', '1 hour ago'],
    ['2026-06-09T12:00:00Z', 'yesterday'],
    ['2026-03-10T12:00:00Z', '3 months ago'],
    ['not a time', 'recently'],
  ])('%s → %s', (time, expected) => {
    expect(relativeTime(time, NOW, 'en', 'recently')).toBe(expected);
  });
});

describe('PendingSharesDialog', () => {
  function setup() {
    const shares = {
      getPendingShares: vi.fn(async () => [
        pending('a'),
        pending('b', { sharerFirstName: null, sharerLastName: null, permission: 'view' }),
      ]),
      decryptPendingShare: vi.fn(async (share: PendingShare) => {
        if (share.shareId === 'b') throw new Error('bad key');
        return { ...share, label: '<b>Trip</b>', metadata: { type: 'folder' } } as never;
      }),
      acceptShare: vi.fn(async () => {}),
      declineShare: vi.fn(async () => {}),
    };
    const onAccepted = vi.fn();
    const onDeclined = vi.fn();
    render(
      <PendingSharesDialog
        open
        onClose={vi.fn()}
        client={shares}
        onAccepted={onAccepted}
        onDeclined={onDeclined}
        now={() => NOW}
      />,
    );
    return { shares, onAccepted, onDeclined };
  }

  it('lists each share, an undecryptable one under a placeholder; names from others render as text', async () => {
    setup();
    const rows = await screen.findAllByRole('listitem');
    expect(rows).toHaveLength(2);
    expect(rows[0]!.textContent).toContain('<b>Trip</b>');
    expect(rows[0]!.querySelector('b')).toBeNull();
    expect(rows[0]!.textContent).toContain('Alice Liddell · yesterday');
    expect(rows[0]!.textContent).toContain('Can edit');
    expect(rows[1]!.textContent).toContain('[Decryption failed]');
    expect(rows[1]!.textContent).toContain('alice · yesterday');
    expect(rows[1]!.textContent).toContain('Can view');
    expect(screen.getByRole('heading').textContent).toContain('2');
  });

  it('accepting one of two removes only it and tells the workspace; a failed decline keeps the row', async () => {
    const { shares, onAccepted, onDeclined } = setup();
    const rows = await screen.findAllByRole('listitem');
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Accept' }));
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1));
    expect(shares.acceptShare).toHaveBeenCalledWith('a');
    expect(onAccepted).toHaveBeenCalledOnce();
    shares.declineShare.mockRejectedValueOnce(new Error(''));
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Action failed');
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(onDeclined).not.toHaveBeenCalled();
  });
});

describe('ShareInfoDialog', () => {
  const item: TreeItem = {
    id: 'n',
    parentId: null,
    name: 'Trip',
    kind: 'folder',
    position: 0,
    createdAt: '',
    updatedAt: '',
    children: [],
    isShared: true,
    sharedFromOthers: true,
    shareId: 'share-1',
    sharerUsername: 'alice',
    sharerFirstName: 'Alice',
    sharePermission: 'view',
    shareCreatedAt: 'garbage',
  };

  it('shows who shared it; a failed leave keeps the confirmation open with the message', async () => {
    const onLeaveShare = vi.fn(async () => {
      throw new Error('');
    });
    const onClose = vi.fn();
    render(<ShareInfoDialog open onClose={onClose} node={item} onLeaveShare={onLeaveShare} />);
    const details = document.querySelector('dl')!;
    expect([...details.querySelectorAll('dd')].map((d) => d.textContent)).toEqual(['Alice', '@alice', '—', 'View']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove share' }));
    expect(screen.getByText(/You will lose access to “Trip”/)).toBeTruthy();
    const confirm = screen.getAllByRole('button', { name: 'Remove share' }).at(-1)!;
    fireEvent.click(confirm);
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to leave share');
    expect(onLeaveShare).toHaveBeenCalledWith('share-1');
    expect(screen.getByRole('heading', { name: 'Remove this share?' })).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('SortContentsDialog', () => {
  it('dates default to newest first; a failure keeps it open; success closes it', async () => {
    const onSort = vi.fn(async (_options: unknown): Promise<void> => {
      throw new Error('no');
    });
    const onCancel = vi.fn();
    render(<SortContentsDialog open folderName="Trip" shared onCancel={onCancel} onSort={onSort} />);
    expect(screen.getByText('This will change the order for everyone with access.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'A → Z' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'updatedAt' } });
    expect(screen.getByRole('button', { name: 'Newest first' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Sort' }));
    await waitFor(() =>
      expect(onSort).toHaveBeenCalledWith({ key: 'updatedAt', direction: 'desc', foldersFirst: false }),
    );
    await waitFor(() =>
      expect((screen.getByRole('button', { name: 'Sort' }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect(onCancel).not.toHaveBeenCalled();
    onSort.mockImplementationOnce(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Sort' }));
    await waitFor(() => expect(onCancel).toHaveBeenCalledOnce());
  });
});
