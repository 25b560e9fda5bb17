// Attachments that left a gallery are deleted on the service once the gallery as saved there no longer refers to
// them. The pending list lives in local storage so that deletions that failed are tried again on a later run.
import { isAPIError, isJsonObject } from '../../client';
import { readGalleryContent } from '../formats/node-formats';

export const ATTACHMENT_CLEANUP_KEY = 'qm.gallery.attachmentCleanup';

export interface AttachmentCleanupEntry {
  readonly nodeId: string;
  readonly attachmentId: string;
}

/** What the clean-up uses of the service client. */
export interface CleanupClient {
  readonly nodes: { retrieve(nodeId: string, includeContent: boolean): Promise<{ readonly content?: unknown }> };
  readonly attachments: { deleteAttachment(nodeId: string, attachmentId: string): Promise<void> };
}

export interface CleanupOptions {
  readonly concurrency?: number;
  readonly onSettled?: (handled: number, total: number) => void;
  /**
   * Whether the node has local changes not yet on the service. While it has, the service still holds the gallery
   * as it was before the removal, so its entries wait for a later run.
   */
  readonly hasPendingChanges?: (nodeId: string) => Promise<boolean>;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isEntry(value: unknown): value is AttachmentCleanupEntry {
  return isJsonObject(value) && typeof value['nodeId'] === 'string' && typeof value['attachmentId'] === 'string';
}

export function readCleanupEntries(): AttachmentCleanupEntry[] {
  try {
    const text = storage()?.getItem(ATTACHMENT_CLEANUP_KEY);
    if (text === null || text === undefined) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed)
      ? parsed.filter(isEntry).map((entry) => ({ nodeId: entry.nodeId, attachmentId: entry.attachmentId }))
      : [];
  } catch {
    return [];
  }
}

function writeCleanupEntries(entries: readonly AttachmentCleanupEntry[]): void {
  try {
    const store = storage();
    if (entries.length === 0) store?.removeItem(ATTACHMENT_CLEANUP_KEY);
    else store?.setItem(ATTACHMENT_CLEANUP_KEY, JSON.stringify(entries));
  } catch {
    // Storage refused: the attachments stay on the service until a later deletion asks again.
  }
}

export function queueAttachmentCleanup(nodeId: string, attachmentIds: readonly (string | undefined)[]): void {
  const entries = readCleanupEntries();
  const known = new Set(entries.map((entry) => entry.attachmentId));
  for (const id of attachmentIds) {
    if (id === undefined || id === '' || known.has(id)) continue;
    known.add(id);
    entries.push({ nodeId, attachmentId: id });
  }
  writeCleanupEntries(entries);
}

function removeSettled(nodeId: string, settled: ReadonlySet<string>): void {
  if (settled.size === 0) return;
  writeCleanupEntries(
    readCleanupEntries().filter((entry) => entry.nodeId !== nodeId || !settled.has(entry.attachmentId)),
  );
}

function referencedIds(content: unknown): Set<string> {
  const ids = new Set<string>();
  for (const item of readGalleryContent(content).items) {
    if (typeof item?.attachmentId === 'string') ids.add(item.attachmentId);
    if (typeof item?.thumbnailAttachmentId === 'string') ids.add(item.thumbnailAttachmentId);
  }
  return ids;
}

function isGone(error: unknown): boolean {
  return isAPIError(error) && (error.statusCode === 403 || error.statusCode === 404);
}

const runningByNode = new Map<string, Promise<unknown>>();

/** Deletes the node's pending attachments that its gallery no longer refers to; one run per node at a time. */
export function runAttachmentCleanup(
  client: CleanupClient,
  nodeId: string,
  options: CleanupOptions = {},
): Promise<{ failed: number }> {
  const before = runningByNode.get(nodeId) ?? Promise.resolve();
  const run = before.then(() => cleanUp(client, nodeId, options));
  const tail = run.catch(() => undefined);
  runningByNode.set(nodeId, tail);
  void tail.then(() => {
    if (runningByNode.get(nodeId) === tail) runningByNode.delete(nodeId);
  });
  return run;
}

async function cleanUp(client: CleanupClient, nodeId: string, options: CleanupOptions): Promise<{ failed: number }> {
  const entries = readCleanupEntries().filter((entry) => entry.nodeId === nodeId);
  if (entries.length === 0) return { failed: 0 };
  if (options.hasPendingChanges !== undefined && (await options.hasPendingChanges(nodeId).catch(() => true))) {
    return { failed: 0 };
  }
  let referenced: Set<string>;
  try {
    referenced = referencedIds((await client.nodes.retrieve(nodeId, true)).content);
  } catch (error: unknown) {
    if (!isGone(error)) return { failed: entries.length };
    removeSettled(nodeId, new Set(entries.map((entry) => entry.attachmentId)));
    return { failed: 0 };
  }
  const settled = new Set<string>();
  let failed = 0;
  let handled = 0;
  let next = 0;
  const worker = async () => {
    while (next < entries.length) {
      const entry = entries[next++]!;
      if (referenced.has(entry.attachmentId)) {
        settled.add(entry.attachmentId);
      } else {
        try {
          await client.attachments.deleteAttachment(nodeId, entry.attachmentId);
          settled.add(entry.attachmentId);
        } catch (error: unknown) {
          if (isGone(error)) settled.add(entry.attachmentId);
          else failed += 1;
        }
      }
      handled += 1;
      options.onSettled?.(handled, entries.length);
    }
  };
  const workers = Math.max(1, Math.floor(options.concurrency ?? 1));
  await Promise.all(Array.from({ length: workers }, worker));
  removeSettled(nodeId, settled);
  return { failed };
}

/** The pending-changes check for the clean-up, from the repository's outbox. */
export function outboxHasNode(repository: { listOutbox(): Promise<readonly { readonly nodeId: string }[]> }) {
  return async (nodeId: string) => (await repository.listOutbox()).some((op) => op.nodeId === nodeId);
}
