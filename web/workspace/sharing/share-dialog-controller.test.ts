// The share dialog's state as a table of events, and its controller against a scripted service: which results it
// keeps, and that results of an earlier showing never reach the next one.
import { describe, expect, it, vi } from 'vitest';

import type { PublicShareRecord, ShareEntry, SharePermission, ShareResult } from '../../client';
import {
  canRequestLink,
  createShareDialogController,
  initialShareDialogState,
  reduceShareDialog,
  type ShareDialogEvent,
  type ShareDialogState,
} from './share-dialog-controller';
import type { SharingClient } from './sharing-client';

const NODE = 'node-1';
const share: ShareEntry = {
  shareId: 's1',
  rootNodeId: NODE,
  sharerUserId: 'me',
  sharerUsername: 'me',
  recipientUserId: 'u-bob',
  recipientUsername: 'bob',
  permission: 'view',
  status: 'active',
  createdAt: '2026-03-02T10:00:00Z',
  revokedAt: null,
  recipientHasAccess: true,
};
const link: PublicShareRecord = {
  publicShareId: 'l1',
  secret: new Uint8Array(32),
  rootNodeId: NODE,
  permission: 'view',
  hasPassword: false,
  expiresAt: null,
  accessCount: 0,
  lastAccessedAt: null,
  createdAt: '2026-03-02T10:00:00Z',
  revokedAt: null,
};

const busy: ShareDialogState = {
  ...initialShareDialogState,
  nodeId: 'old',
  tab: 'public',
  username: 'carol',
  userPermission: 'edit',
  linkPermission: 'edit',
  protect: true,
  password: 'secret',
  expire: true,
  daysText: '30',
  sharing: true,
  creating: true,
  shares: [share],
  links: [link],
  copiedId: 'l1',
  confirming: true,
  qrAddress: 'https://x/p/l1',
  error: 'old error',
  status: 'old status',
};

describe('share dialog state', () => {
  it.each<[string, ShareDialogState, ShareDialogEvent, Partial<ShareDialogState>]>([
    [
      'opening starts every field and list over',
      busy,
      { type: 'opened', nodeId: NODE },
      { ...initialShareDialogState, nodeId: NODE },
    ],
    [
      'an edit changes only its fields',
      busy,
      { type: 'edit', fields: { username: 'dave', tab: 'user' } },
      { username: 'dave', tab: 'user', password: 'secret' },
    ],
    [
      'loaded shares end the loading',
      { ...busy, loadingShares: true },
      { type: 'sharesLoaded', shares: [] },
      { loadingShares: false, shares: [] },
    ],
    [
      'shares that fail to load keep the list and say why',
      { ...busy, loadingShares: true },
      { type: 'sharesFailed', message: 'no' },
      { loadingShares: false, shares: [share], error: 'no' },
    ],
    [
      'links that fail to load keep the list quietly',
      { ...busy, loadingLinks: true },
      { type: 'linksFailed' },
      { loadingLinks: false, links: [link], error: 'old error' },
    ],
    ['sharing clears the lines', busy, { type: 'sharing' }, { sharing: true, error: null, status: null }],
    [
      'a share made empties the user form',
      busy,
      { type: 'shared', status: 'done' },
      { sharing: false, status: 'done', username: '', userPermission: 'view', creating: true },
    ],
    [
      'a share refused keeps the form',
      busy,
      { type: 'shareFailed', message: 'nope' },
      { sharing: false, error: 'nope', username: 'carol', creating: true },
    ],
    [
      'creating closes the question and clears the lines',
      busy,
      { type: 'creating' },
      { creating: true, confirming: false, error: null, status: null },
    ],
    [
      'a link made starts its form over',
      busy,
      { type: 'linkCreated' },
      { password: '', protect: false, expire: false, linkPermission: 'view', daysText: '30', creating: true },
    ],
    [
      'a link finished says so and leaves sharing alone',
      busy,
      { type: 'linkFinished', status: 'copied' },
      { creating: false, sharing: true, status: 'copied' },
    ],
    [
      'a link refused says why',
      busy,
      { type: 'linkFailed', message: 'refused' },
      { creating: false, error: 'refused' },
    ],
    ['a revoke starts by clearing the lines', busy, { type: 'cleared' }, { error: null, status: null }],
    ['the copy mark moves to another link', busy, { type: 'copied', publicShareId: 'l2' }, { copiedId: 'l2' }],
  ])('%s', (_name, before, event, expected) => {
    const after = reduceShareDialog(Object.freeze(before), event);
    expect(after).toEqual({ ...before, ...expected });
  });

  it.each([
    ['nothing in the way', {}, true],
    ['a link being made', { creating: true }, false],
    ['protected without a password', { protect: true, password: '' }, false],
    ['protected with a password', { protect: true, password: 'pw' }, true],
  ])('a link can be asked for with %s: %s', (_name, fields, expected) => {
    expect(canRequestLink({ ...initialShareDialogState, ...fields })).toBe(expected);
  });
});

/** A promise the test settles. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function shareResult(nodesShared: number): ShareResult {
  return {
    shareId: 's',
    rootNodeId: NODE,
    recipientUserId: 'u-bob',
    recipientUsername: 'bob',
    permission: 'view',
    createdAt: '',
    nodesShared,
  };
}

function scripted() {
  const listShares = vi.fn<(nodeId: string) => Promise<ShareEntry[]>>(async () => []);
  const shareNode = vi.fn(async (_nodeId: string, _username: string, _permission: SharePermission) => shareResult(1));
  const listPublicShares = vi.fn<() => Promise<PublicShareRecord[]>>(async () => []);
  const createPublicShare = vi.fn(async () => ({
    publicShareId: 'new',
    secret: new Uint8Array(32),
    shareUrl: 'https://x/p/new#k',
    createdAt: '',
  }));
  const client: SharingClient = {
    shares: {
      listShares,
      shareNode,
      revokeShare: vi.fn(async () => {}),
      getPendingShares: vi.fn(),
      decryptPendingShare: vi.fn(),
      acceptShare: vi.fn(),
      declineShare: vi.fn(),
    },
    publicShares: { listPublicShares, createPublicShare, revokePublicShare: vi.fn(async () => {}) },
    getConfig: () => ({ publicOrigin: 'https://x' }),
  };
  const copyToClipboard = vi.fn(async (_text: string) => true);
  const onSharesChanged = vi.fn();
  const controller = createShareDialogController({
    client: () => client,
    links: () => ({ copyToClipboard, openExternalUrl: vi.fn(async () => {}) }),
    translate: (key, values) => (values === undefined ? key : `${key} ${JSON.stringify(values)}`),
    now: () => new Date('2026-03-01T10:00:00Z'),
    viewOnlyLinks: () => false,
    onSharesChanged,
  });
  return { controller, listShares, shareNode, listPublicShares, createPublicShare, copyToClipboard, onSharesChanged };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('share dialog controller', () => {
  it('lists only the open node’s live links', async () => {
    const world = scripted();
    const revoked = { ...link, publicShareId: 'l2', revokedAt: '2026-01-01' };
    const elsewhere = { ...link, publicShareId: 'l3', rootNodeId: 'other' };
    world.listPublicShares.mockResolvedValue([link, revoked, elsewhere]);
    world.controller.open(NODE);
    await settled();
    expect(world.controller.store.getSnapshot().links.map((l) => l.publicShareId)).toEqual(['l1']);
  });

  it('drops the lists of an earlier showing that arrive after the dialog was opened for another node', async () => {
    const world = scripted();
    const first = deferred<ShareEntry[]>();
    world.listShares.mockReturnValueOnce(first.promise);
    world.controller.open('first');
    world.controller.close();
    world.controller.open(NODE);
    await settled();
    first.resolve([share]);
    await settled();
    expect(world.controller.store.getSnapshot()).toMatchObject({ nodeId: NODE, shares: [], loadingShares: false });
  });

  it('tells the workspace of a share made after the dialog closed, but shows nothing of it in the next showing', async () => {
    const world = scripted();
    const answer = deferred<ShareResult>();
    world.shareNode.mockReturnValueOnce(answer.promise);
    world.controller.open(NODE);
    world.controller.edit({ username: '  bob ' });
    const sharing = world.controller.shareWithUser();
    expect(world.shareNode).toHaveBeenCalledWith(NODE, 'bob', 'view');
    world.controller.close();
    world.controller.open(NODE);
    answer.resolve(shareResult(2));
    await sharing;
    expect(world.onSharesChanged).toHaveBeenCalledTimes(1);
    expect(world.controller.store.getSnapshot()).toMatchObject({ sharing: false, status: null, username: '' });
  });

  it.each([
    ['unprotected: asks first and sends nothing', { protect: false }, true, 0],
    ['protected with a password: creates at once', { protect: true, password: 'pw' }, false, 1],
    ['protected without a password: does nothing', { protect: true, password: '' }, false, 0],
  ])('a link request %s', async (_name, fields, asks, created) => {
    const world = scripted();
    world.controller.open(NODE);
    world.controller.edit(fields);
    world.controller.requestLink();
    await settled();
    expect(world.controller.store.getSnapshot().confirming).toBe(asks);
    expect(world.createPublicShare).toHaveBeenCalledTimes(created);
  });

  it('creates a link with the form’s choices, starts the form over and copies the address', async () => {
    const world = scripted();
    world.controller.open(NODE);
    world.controller.edit({
      tab: 'public',
      linkPermission: 'edit',
      protect: true,
      password: 'pw',
      expire: true,
      daysText: '3',
    });
    await world.controller.createLink();
    expect(world.createPublicShare).toHaveBeenCalledWith({
      rootNodeId: NODE,
      permission: 'edit',
      password: 'pw',
      expiresAt: '2026-03-04T10:00:00.000Z',
    });
    expect(world.copyToClipboard).toHaveBeenCalledWith('https://x/p/new#k');
    expect(world.controller.store.getSnapshot()).toMatchObject({
      creating: false,
      protect: false,
      password: '',
      expire: false,
      linkPermission: 'view',
      status: 'share.status.publicCreatedCopied',
    });
  });
});
