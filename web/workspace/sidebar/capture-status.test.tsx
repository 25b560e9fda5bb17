import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import type { QuillmarkClient } from '../../client';
import { Translator } from '../../i18n';
import type { TreeNodeRow } from '../tree/tree';
import { WorkspaceView } from '../WorkspaceView';
import { CAPTURE_NOTICE_MS, type CaptureStatusLine, type CaptureStatusPort } from './capture-status';
import { fakeWorkspaceRepository } from '../testing';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

class FakeImporter implements CaptureStatusPort {
  status: CaptureStatusLine = { message: '', retryable: false };
  readonly listeners = new Set<() => void>();
  readonly reveals = new Set<(id: string) => void>();
  retry = vi.fn(async () => undefined);
  subscribe(listener: () => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  getStatus() {
    return this.status;
  }
  set(status: CaptureStatusLine) {
    this.status = status;
    for (const listener of this.listeners) listener();
  }
  dismiss() {
    this.set({ message: '', retryable: false });
  }
  notify(message: string) {
    this.set({ message, retryable: false });
  }
  onReveal(listener: (id: string) => void) {
    this.reveals.add(listener);
    return () => this.reveals.delete(listener);
  }
}

const row = (id: string, label: string, fields: Partial<TreeNodeRow> = {}): TreeNodeRow => ({
  nodeId: id,
  parentNodeId: null,
  ownerUserId: 'me',
  label,
  metadata: { type: 'rich_text' },
  position: 0,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

function renderWith(captures: FakeImporter, rows: () => TreeNodeRow[]) {
  const repository = {
    getTreeNodes: vi.fn(async () => rows()),
    currentUserId: async () => 'me',
    listOutbox: async () => [],
    hasUnresolvedOutbox: async () => false,
    create: vi.fn(),
    move: vi.fn(),
  };
  const client = {
    isAuthenticated: () => true,
    favorites: { getFavorites: async () => [] },
    recent: { getRecentNodes: async () => [] },
  } as unknown as QuillmarkClient;
  render(
    <WorkspaceView
      client={client}
      repository={fakeWorkspaceRepository(repository)}
      sync="ok"
      syncMessage={null}
      onRetrySync={vi.fn()}
      onRequestSignIn={vi.fn()}
      onLock={vi.fn(async () => {})}
      onSignOut={vi.fn(async () => {})}
      theme="light"
      setTheme={vi.fn()}
      storage={null}
      shell={{ subscribeMenuActions: async () => () => undefined, setMenuEnabled: async () => undefined, captures }}
    />,
  );
  return repository;
}

// The whole workspace renders in each: seconds on a busy machine.
const VIEW_TEST_MS = 30_000;

describe('the capture status line', () => {
  it(
    'offers a retry while something waits, and keeps that line',
    async () => {
      vi.useFakeTimers({ shouldAdvanceTime: true });
      const captures = new FakeImporter();
      renderWith(captures, () => [row('a', 'A')]);
      await screen.findByText('A');
      act(() => captures.set({ message: 'An item is waiting for a connection.', retryable: true }));
      fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
      expect(captures.retry).toHaveBeenCalledOnce();
      act(() => void vi.advanceTimersByTime(CAPTURE_NOTICE_MS + 100));
      expect(screen.getByText('An item is waiting for a connection.')).toBeTruthy();
    },
    VIEW_TEST_MS,
  );

  it(
    'lets a line without a retry go after a while, the workspace’s own notices too',
    async () => {
      vi.useFakeTimers({ shouldAdvanceTime: true });
      const captures = new FakeImporter();
      renderWith(captures, () => [row('a', 'A')]);
      await screen.findByText('A');
      act(() => captures.notify('Saved to Inbox.'));
      expect(screen.getByText('Saved to Inbox.')).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
      act(() => void vi.advanceTimersByTime(CAPTURE_NOTICE_MS + 100));
      await waitFor(() => expect(screen.queryByText('Saved to Inbox.')).toBeNull());
    },
    VIEW_TEST_MS,
  );

  it(
    'reveals a new note inside its folder once the tree has it',
    async () => {
      const captures = new FakeImporter();
      let rows = [
        row('inbox', 'Inbox', { metadata: { type: 'folder' } }),
        row('deep', 'Deep', { parentNodeId: 'inbox', metadata: { type: 'folder' } }),
      ];
      const repository = renderWith(captures, () => rows);
      await screen.findByText('Inbox');
      rows = [...rows, row('quick', 'Quick note', { parentNodeId: 'deep' })];
      const calls = repository.getTreeNodes.mock.calls.length;
      act(() => {
        for (const reveal of captures.reveals) reveal('quick');
      });
      const revealed = await screen.findByText('Quick note');
      expect(repository.getTreeNodes.mock.calls.length).toBeGreaterThan(calls);
      await waitFor(() =>
        expect(
          document.activeElement?.contains(revealed) || revealed.closest('.tree-row') === document.activeElement,
        ).toBe(true),
      );
    },
    VIEW_TEST_MS,
  );
});
