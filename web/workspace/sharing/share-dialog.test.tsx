import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { render as renderInto } from 'preact';
import { useEffect } from 'preact/hooks';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { type PublicShareRecord, QuillmarkAPIError, type ShareEntry } from '../../client';
import { Translator } from '../../i18n';
import { ShareDialog, type ShareDialogProps } from './ShareDialog';
import { expiryTime, readExpiryDays, userShareErrorText } from './share-values';
import type { SharingClient } from './sharing-client';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const NODE = '11111111-2222-4333-8444-555555555555';
const SECRET = new Uint8Array(32).fill(7);
const SECRET_TEXT = 'BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc';

function share(id: string, fields: Partial<ShareEntry> = {}): ShareEntry {
  return {
    shareId: id,
    rootNodeId: NODE,
    sharerUserId: 'me',
    sharerUsername: 'me',
    recipientUserId: `u-${id}`,
    recipientUsername: `user-${id}`,
    permission: 'view',
    status: 'active',
    createdAt: '2026-03-02T10:00:00Z',
    revokedAt: null,
    recipientHasAccess: true,
    ...fields,
  };
}

function link(id: string, fields: Partial<PublicShareRecord> = {}): PublicShareRecord {
  return {
    publicShareId: id,
    secret: SECRET,
    rootNodeId: NODE,
    permission: 'view',
    hasPassword: false,
    expiresAt: null,
    accessCount: 0,
    lastAccessedAt: null,
    createdAt: '2026-03-02T10:00:00Z',
    revokedAt: null,
    ...fields,
  };
}

function dialogProps(
  overrides: Partial<ShareDialogProps> = {},
  data: { shares?: ShareEntry[]; links?: PublicShareRecord[] } = {},
) {
  const client = {
    shares: {
      listShares: vi.fn(async () => data.shares ?? []),
      shareNode: vi.fn(async () => ({ nodesShared: 3 }) as never),
      revokeShare: vi.fn(async () => {}),
      getPendingShares: vi.fn(),
      decryptPendingShare: vi.fn(),
      acceptShare: vi.fn(),
      declineShare: vi.fn(),
    },
    publicShares: {
      listPublicShares: vi.fn(async () => data.links ?? []),
      createPublicShare: vi.fn(async () => ({
        publicShareId: 'new-link',
        secret: SECRET,
        shareUrl: `https://notes.test/p/new-link#${SECRET_TEXT}`,
        createdAt: '',
      })),
      revokePublicShare: vi.fn(async () => {}),
    },
    getConfig: () => ({ publicOrigin: 'https://notes.test' }),
  } satisfies SharingClient;
  const links = { copyToClipboard: vi.fn(async (_text: string) => true), openExternalUrl: vi.fn(async () => {}) };
  const onSharesChanged = vi.fn();
  const props: ShareDialogProps = {
    open: true,
    onClose: vi.fn(),
    client,
    links,
    nodeId: NODE,
    nodeName: 'Plans',
    nodeKind: 'folder',
    onSharesChanged,
    ...overrides,
  };
  return { client, links, onSharesChanged, props };
}

function setup(
  overrides: Partial<ShareDialogProps> = {},
  data: { shares?: ShareEntry[]; links?: PublicShareRecord[] } = {},
) {
  const made = dialogProps(overrides, data);
  const view = render(<ShareDialog {...made.props} />);
  return { ...made, view };
}

const publicTab = () => fireEvent.click(screen.getByRole('tab', { name: 'Public link' }));

describe('share errors', () => {
  const t = (key: string) => key;
  it.each([
    [
      'the client’s own check, shown as it is',
      new Error('Username must be between 3 and 64 characters'),
      'Username must be between 3 and 64 characters',
    ],
    ['"Username is required" as it is', new Error('Username is required'), 'Username is required'],
    [
      'the service: no such user',
      new QuillmarkAPIError('User not found', 'USER_NOT_FOUND', 404),
      'share.errors.userNotFound',
    ],
    [
      'the service: already shared',
      new QuillmarkAPIError('A share with this user already exists', 'SHARE_EXISTS', 409),
      'share.errors.alreadyShared',
    ],
    [
      'another refusal naming a user',
      new QuillmarkAPIError('The public key of bob is not usable', 'x', 500),
      'The public key of bob is not usable',
    ],
    ['a node that is gone', new QuillmarkAPIError('Node not found', 'NODE_NOT_FOUND', 404), 'Node not found'],
    ['no message', new Error(''), 'share.errors.createFailed'],
  ])('%s', (_name, error, expected) => {
    expect(userShareErrorText(error, t)).toBe(expected);
  });
});

describe('expiry', () => {
  it.each([
    ['abc', 7],
    ['0', 7],
    ['', 7],
    ['30', 30],
    ['12days', 12],
    ['500', 365],
  ])('"%s" reads as %i days', (typed, days) => {
    expect(readExpiryDays(typed)).toBe(days);
  });

  it('counts local calendar days across a daylight-saving change and goes out in UTC', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
    try {
      // 13:00 in Berlin on 20 March (UTC+1); 30 days later is 13:00 on 19 April (UTC+2).
      expect(expiryTime(new Date('2026-03-20T12:00:00Z'), 30)).toBe('2026-04-19T11:00:00.000Z');
    } finally {
      process.env.TZ = zone;
    }
  });
});

describe('ShareDialog, opening', () => {
  it('keeps a tab chosen before the first frame after the dialog opens', async () => {
    // Rendered outside act, so the effects run after a frame as in the view; the tab is chosen before that frame.
    let framed = false;
    function AfterFirstFrame() {
      useEffect(() => void (framed = true), []);
      return null;
    }
    const { props, client } = dialogProps();
    const container = document.body.appendChild(document.createElement('div'));
    try {
      renderInto(
        <>
          <ShareDialog {...props} />
          <AfterFirstFrame />
        </>,
        container,
      );
      publicTab();
      await waitFor(() => expect(framed).toBe(true));
      await waitFor(() => expect(client.publicShares.listPublicShares).toHaveBeenCalled());
      expect(screen.getByRole('tab', { name: 'Public link' }).getAttribute('aria-selected')).toBe('true');
    } finally {
      renderInto(null, container);
      container.remove();
    }
  });
});

describe('ShareDialog, user tab', () => {
  it('shares with the trimmed username, reports the node count, empties the field and reloads', async () => {
    const { client, onSharesChanged } = setup();
    const field = screen.getByPlaceholderText('Enter username') as HTMLInputElement;
    fireEvent.input(field, { target: { value: '  bob  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByText('Shared with bob (3 nodes)')).toBeTruthy();
    expect(client.shares.shareNode).toHaveBeenCalledWith(NODE, 'bob', 'edit');
    expect(field.value).toBe('');
    expect(screen.getByRole('button', { name: 'View' }).getAttribute('aria-pressed')).toBe('true');
    expect(client.shares.listShares).toHaveBeenCalledTimes(2);
    expect(onSharesChanged).toHaveBeenCalledOnce();
  });

  it('shows the client’s validation message as it is, and the user-not-found text only for the service’s answer', async () => {
    const { client } = setup();
    const field = screen.getByPlaceholderText('Enter username');
    client.shares.shareNode.mockRejectedValueOnce(new Error('Username must be between 3 and 64 characters'));
    fireEvent.input(field, { target: { value: 'bo' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share with user' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Username must be between 3 and 64 characters');
    client.shares.shareNode.mockRejectedValueOnce(new QuillmarkAPIError('User not found', 'USER_NOT_FOUND', 404));
    fireEvent.input(field, { target: { value: 'nobody' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share with user' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('User not found. Please check the username.'),
    );
  });

  it('lists shares with their badge; a waiting share can be revoked, a recipient who left cannot; revoking reloads', async () => {
    const { client, onSharesChanged } = setup(
      {},
      {
        shares: [
          share('a', { status: 'pending', recipientHasAccess: false }),
          share('b', { permission: 'edit' }),
          share('c', { recipientHasAccess: false }),
        ],
      },
    );
    const rows = await screen.findAllByRole('listitem');
    expect(rows.map((row) => within(row).getByText(/Waiting|Edit|View|Left/).textContent)).toEqual([
      'Waiting',
      'Edit',
      'Left',
    ]);
    expect(within(rows[2]!).queryByRole('button', { name: 'Revoke' })).toBeNull();
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Revoke' }));
    expect(await screen.findByText('Share revoked.')).toBeTruthy();
    expect(client.shares.revokeShare).toHaveBeenCalledWith('a');
    expect(onSharesChanged).toHaveBeenCalledOnce();
  });
});

describe('ShareDialog, public tab', () => {
  it('an unprotected link asks first; the created address is copied and the secret reaches no console', async () => {
    const logged: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const)
      vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void logged.push(...values));
    const { client, links } = setup();
    publicTab();
    fireEvent.click(screen.getByRole('button', { name: 'Create public link' }));
    expect(client.publicShares.createPublicShare).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: 'Create unprotected link?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create anyway' }));
    expect(await screen.findByText('Public link created and copied to the clipboard.')).toBeTruthy();
    expect(client.publicShares.createPublicShare).toHaveBeenCalledWith({
      rootNodeId: NODE,
      permission: 'view',
      expiresAt: null,
    });
    expect(links.copyToClipboard).toHaveBeenCalledWith(`https://notes.test/p/new-link#${SECRET_TEXT}`);
    expect(JSON.stringify(logged.map(String))).not.toContain(SECRET_TEXT);
  });

  it('with a password: Create stays disabled until one is typed; the field does not autocomplete; expiry goes out', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date('2026-06-01T08:00:00Z') });
    const { client, links } = setup();
    links.copyToClipboard.mockResolvedValueOnce(false);
    publicTab();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Password protection' }));
    const create = screen.getByRole('button', { name: 'Create public link' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    const password = screen.getByPlaceholderText('Enter password') as HTMLInputElement;
    expect(password.type).toBe('password');
    expect(password.autocomplete).toBe('new-password');
    fireEvent.input(password, { target: { value: 'hunter22' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Set expiry date' }));
    fireEvent.input(screen.getByRole('spinbutton', { name: 'Days from now' }), { target: { value: '30' } });
    fireEvent.click(create);
    expect(await screen.findByText('Public link created — use Copy below if needed.')).toBeTruthy();
    expect(client.publicShares.createPublicShare).toHaveBeenCalledWith({
      rootNodeId: NODE,
      permission: 'view',
      password: 'hunter22',
      expiresAt: expiryTime(new Date('2026-06-01T08:00:00Z'), 30),
    });
    expect(screen.queryByPlaceholderText('Enter password')).toBeNull();
  });

  it('the days field shows 7 for "abc" and "0" and holds 500 at 365', () => {
    setup();
    publicTab();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Set expiry date' }));
    const days = screen.getByRole('spinbutton', { name: 'Days from now' }) as HTMLInputElement;
    expect(days.value).toBe('7');
    for (const [typed, shown] of [
      ['abc', '7'],
      ['0', '7'],
      ['500', '365'],
    ]) {
      act(() => void fireEvent.input(days, { target: { value: typed } }));
      expect([typed, days.value]).toEqual([typed, shown]);
    }
  });

  it('a gallery offers only View on links and says why', async () => {
    setup({ nodeKind: 'note', contentType: 'gallery' });
    publicTab();
    expect(screen.getByText('Galleries are view-only on public links.')).toBeTruthy();
    const toggle = screen.getByRole('group', { name: 'Permission' });
    expect(
      within(toggle)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['View']);
  });

  it('listed links: badges and views; copy marks one link at a time for two seconds; a link without its secret says so', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { links } = setup(
      {},
      {
        links: [
          link('l1', { hasPassword: true, accessCount: 1, expiresAt: '2026-07-01T00:00:00Z', permission: 'edit' }),
          link('l2', { accessCount: 4 }),
          link('l3', { secret: undefined }),
          link('gone', { revokedAt: '2026-01-01T00:00:00Z' }),
          link('other', { rootNodeId: 'someone-else' }),
        ],
      },
    );
    publicTab();
    const rows = await screen.findAllByRole('listitem');
    expect(rows).toHaveLength(3);
    expect(rows[0]!.textContent).toContain('Protected');
    expect(rows[0]!.textContent).toContain('1 view · expires');
    expect(rows[1]!.textContent).toContain('4 views');
    const copy = (row: HTMLElement) => within(row).getByRole('button', { name: 'Copy link' });
    await act(async () => void fireEvent.click(copy(rows[0]!)));
    expect(links.copyToClipboard).toHaveBeenCalledWith(`https://notes.test/p/l1#${SECRET_TEXT}`);
    expect(rows[0]!.querySelectorAll('svg polyline, svg path').length).toBeGreaterThan(0);
    const marked = () => rows.map((row) => copy(row).innerHTML === copy(rows[2]!).innerHTML);
    expect(marked()).toEqual([false, true, true]);
    await act(async () => void fireEvent.click(copy(rows[1]!)));
    expect(marked()).toEqual([true, false, true]);
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(marked()).toEqual([true, true, true]);
    fireEvent.click(within(rows[2]!).getByRole('button', { name: 'Show QR code' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'This link’s secret could not be recovered. Revoke it and create a new link.',
    );
    expect(screen.queryByRole('heading', { name: 'QR code' })).toBeNull();
  });

  it('Open goes through the shell; QR shows the address; Revoke reloads the links', async () => {
    const { links, client } = setup({}, { links: [link('l1')] });
    publicTab();
    const row = await screen.findByRole('listitem');
    fireEvent.click(within(row).getByRole('button', { name: 'Open in browser' }));
    expect(links.openExternalUrl).toHaveBeenCalledWith(`https://notes.test/p/l1#${SECRET_TEXT}`);
    fireEvent.click(within(row).getByRole('button', { name: 'Show QR code' }));
    expect(screen.getByRole('heading', { name: 'QR code' })).toBeTruthy();
    expect(screen.getByRole('img', { name: 'QR code' })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    fireEvent.click(within(row).getByRole('button', { name: 'Revoke' }));
    expect(await screen.findByText('Public link revoked.')).toBeTruthy();
    expect(client.publicShares.revokePublicShare).toHaveBeenCalledWith('l1');
  });
});
