/// <reference types="node" />
// Sync tests against the stand-in service: a signed-in client of a fresh account, a vault store on the real
// harness, and the service's decrypted tree to compare the vault with.

import { randomUUID } from 'node:crypto';

import type { QuillmarkClient } from '../../client';
import { signUpAndIn, type StandIn, testClient } from '../../client/testing';
import { type LocalNode, NativeVault, type ServiceNode, type SyncClient, syncMerges, type VaultStore } from '..';
import type { HarnessVault } from './vault-harness';

export const NOTE_METADATA = { type: 'plain_text', schema: 'qm.plaintext.v1' } as const;
export const FOLDER_METADATA = { type: 'folder', schema: 'qm.folder.v1' } as const;

export interface SyncAccount {
  readonly client: QuillmarkClient;
  readonly username: string;
  readonly userId: string;
}

export async function newAccount(standIn: StandIn): Promise<SyncAccount> {
  const client = testClient(standIn.service);
  const username = await signUpAndIn(client);
  const userId = client.getSession()?.userId;
  if (userId === undefined) throw new Error('sign-in left no session');
  return { client, username, userId };
}

/** The client as the sync engine takes it; a compile-time check that the real client fits. */
export function syncClientOf(client: QuillmarkClient): SyncClient {
  return client;
}

export async function openVaultStore(harness: HarnessVault): Promise<{ store: VaultStore; vault: NativeVault }> {
  const vault = new NativeVault(harness.api, { merges: syncMerges });
  return { store: await vault.open(), vault };
}

export function createServiceNote(
  client: QuillmarkClient,
  label: string,
  text: string,
  parentNodeId: string | null = null,
): Promise<ServiceNode> {
  return client.nodes.create({ nodeId: randomUUID(), label, metadata: NOTE_METADATA, content: { text }, parentNodeId });
}

/** What a comparison of vault and service looks at: place, label, version and content. */
export interface TreeEntry {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly label: string;
  readonly contentVersion: number;
  readonly content: unknown;
}

export async function serviceTree(client: QuillmarkClient): Promise<TreeEntry[]> {
  const nodes = await client.nodes.getTree(undefined, undefined, { requireComplete: true });
  const entries: TreeEntry[] = [];
  for (const node of nodes) {
    const full = await client.nodes.retrieve(node.nodeId, true);
    entries.push({
      nodeId: node.nodeId,
      parentNodeId: node.parentNodeId,
      label: node.label,
      contentVersion: node.contentVersion,
      content: full.content ?? null,
    });
  }
  return entries.sort((a, b) => a.nodeId.localeCompare(b.nodeId));
}

export function vaultEntries(rows: readonly LocalNode[]): TreeEntry[] {
  return rows
    .map((row) => ({
      nodeId: row.nodeId,
      parentNodeId: row.parentNodeId,
      label: row.label,
      contentVersion: row.contentVersion,
      content: row.contentJson === null ? null : (JSON.parse(row.contentJson) as unknown),
    }))
    .sort((a, b) => a.nodeId.localeCompare(b.nodeId));
}
