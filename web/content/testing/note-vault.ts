/// <reference types="node" />
// The real offline repository for the content screens' tests: a vault on the native harness, an account on the
// stand-in service, and a helper that creates a note the way the workspace does.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';

import { type StandIn, startStandIn } from '../../client/testing';
import { Translator } from '../../i18n';
import { defaultRuntime, type NativeVault, OfflineRepository, SyncEngine, type VaultStore } from '../../offline';
import {
  type HarnessVault,
  newAccount,
  openVaultStore,
  startVaultHarness,
  type SyncAccount,
} from '../../offline/testing';

export interface NoteVault {
  standIn: StandIn;
  store: VaultStore;
  account: SyncAccount;
  repository: OfflineRepository;
  /** Creates a note at the top level, synced, and gives its tree item. */
  createNote(
    label: string,
    metadata: Record<string, unknown>,
    content?: unknown,
  ): Promise<{ id: string; name: string; kind: 'note' }>;
}

/** Registers the hooks of a test file: one harness and stand-in, a fresh vault and account for each test. */
export function useNoteVault(afterEachTest: () => void = () => undefined): NoteVault {
  let harness: HarnessVault;
  let vault: NativeVault;
  const context = {} as NoteVault;
  beforeAll(async () => {
    await Translator.changeLanguage('en');
    [harness, context.standIn] = await Promise.all([startVaultHarness(), startStandIn()]);
  });
  afterAll(async () => {
    await Promise.all([harness?.stop(), context.standIn?.stop()]);
  });
  beforeEach(async () => {
    ({ store: context.store, vault } = await openVaultStore(harness));
    context.account = await newAccount(context.standIn);
    await context.store.setMeta({ userId: context.account.userId });
    const client = context.account.client;
    context.repository = new OfflineRepository(
      context.store,
      client,
      new SyncEngine(context.store, client, defaultRuntime),
      defaultRuntime,
    );
  });
  afterEach(async () => {
    afterEachTest();
    await context.repository.syncInBackground().catch(() => undefined);
    await vault.discard();
  });
  context.createNote = async (label, metadata, content) => {
    const node = await context.repository.create({ label, metadata, ...(content !== undefined ? { content } : {}) });
    await context.repository.syncInBackground();
    return { id: node.nodeId, name: label, kind: 'note' };
  };
  return context;
}
