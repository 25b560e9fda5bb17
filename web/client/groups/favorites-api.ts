// Favourites and recently opened nodes. The service lists them as encrypted node records; each entry is opened
// here with its node's key, and one that cannot be opened is left out rather than failing the whole list.

import { answer, anything, array, ignoredAnswer, isJsonObject, object } from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError } from '../transport/errors';
import type { NodesApi } from '../nodes/nodes-api';
import { NOT_AUTHENTICATED_MESSAGE } from '../nodes/nodes-api';
import { validateNodeId } from '../nodes/node-validators';
import type { SessionStore } from '../account/session-store';
import type { ApiTransport } from '../transport/transport';
import { decodeWireNode } from '../nodes/wire-node';

export const DEFAULT_RECENT_LIMIT = 20;

interface QuickAccessEntry {
  readonly id: string;
  readonly name: string;
  readonly type: 'folder' | 'note';
  readonly parent_id: string | null;
  readonly ordering: number;
  readonly extraProtected: boolean;
}

export interface FavoriteEntry extends QuickAccessEntry {
  readonly favoritedAt: string;
}

export interface RecentEntry extends QuickAccessEntry {
  readonly accessedAt: string;
}

export interface QuickAccessDependencies {
  readonly transport: ApiTransport;
  readonly session: SessionStore;
  /** Opens one listed node record with the reader's key; null when it cannot be opened. */
  readonly nodes: Pick<NodesApi, 'decryptEncryptedNode'>;
  readonly logToConsole: () => boolean;
}

function requireSession(session: SessionStore): void {
  if (!session.isAuthenticated()) throw new QuillmarkAPIError(NOT_AUTHENTICATED_MESSAGE, 'NOT_AUTHENTICATED', 401);
}

/** API refusals and crypto errors pass; anything else becomes the group's crypto error. */
function listFailure(error: unknown, message: string, operation: string): unknown {
  if (error instanceof QuillmarkAPIError || error instanceof QuillmarkCryptoError) return error;
  return new QuillmarkCryptoError(message, operation, {
    cause: error instanceof Error ? error.message : String(error),
  });
}

// The entries are opened one by one, and one that cannot be opened is left out.
const favoritesAnswer = answer('favourites answer', object({ favorites: array(anything) }));
const recentAnswer = answer('recent answer', object({ recentNodes: array(anything) }));

async function openEntries<T extends QuickAccessEntry>(
  deps: QuickAccessDependencies,
  entries: readonly unknown[],
  timeKey: 'favoritedAt' | 'accessedAt',
  stamped: (entry: QuickAccessEntry, time: string) => T,
): Promise<T[]> {
  const opened: T[] = [];
  for (const entry of entries) {
    const time = isJsonObject(entry) ? entry[timeKey] : undefined;
    let node;
    try {
      node = await deps.nodes.decryptEncryptedNode(decodeWireNode(entry, 'quick-access entry'));
    } catch {
      node = null;
    }
    if (node === null || typeof time !== 'string') {
      if (deps.logToConsole()) console.warn('[Quillmark] left out an entry that could not be opened');
      continue;
    }
    const entryOfNode: QuickAccessEntry = {
      id: node.nodeId,
      name: node.label,
      type: node.metadata.type === 'folder' ? 'folder' : 'note',
      parent_id: node.parentNodeId,
      ordering: node.position,
      extraProtected: node.metadata['extraProtected'] === true,
    };
    opened.push(stamped(entryOfNode, time));
  }
  return opened;
}

export class FavoritesApi {
  private readonly deps: QuickAccessDependencies;

  constructor(deps: QuickAccessDependencies) {
    this.deps = deps;
  }

  /** In the service's order; entries that cannot be opened are left out. */
  async getFavorites(): Promise<FavoriteEntry[]> {
    requireSession(this.deps.session);
    try {
      const answer = await this.deps.transport.get('/favorites', favoritesAnswer);
      return await openEntries(this.deps, answer.favorites, 'favoritedAt', (entry, favoritedAt) => ({
        ...entry,
        favoritedAt,
      }));
    } catch (error: unknown) {
      throw listFailure(error, 'Failed to get favorites', 'getFavorites');
    }
  }

  async addFavorite(nodeId: string): Promise<void> {
    requireSession(this.deps.session);
    validateNodeId(nodeId);
    try {
      await this.deps.transport.post('/favorites', ignoredAnswer, { nodeId });
    } catch (error: unknown) {
      if (error instanceof QuillmarkAPIError) throw error;
      throw new QuillmarkAPIError('Failed to add favorite', 'addFavorite', 500);
    }
  }

  async removeFavorite(nodeId: string): Promise<void> {
    requireSession(this.deps.session);
    validateNodeId(nodeId);
    try {
      await this.deps.transport.delete(`/favorites/${nodeId}`, ignoredAnswer);
    } catch (error: unknown) {
      if (error instanceof QuillmarkAPIError) throw error;
      throw new QuillmarkAPIError('Failed to remove favorite', 'removeFavorite', 500);
    }
  }
}

export class RecentApi {
  private readonly deps: QuickAccessDependencies;

  constructor(deps: QuickAccessDependencies) {
    this.deps = deps;
  }

  /** Newest first as the service orders them; entries that cannot be opened are left out. */
  async getRecentNodes(limit = DEFAULT_RECENT_LIMIT): Promise<RecentEntry[]> {
    requireSession(this.deps.session);
    try {
      const answer = await this.deps.transport.get('/recent', recentAnswer, { limit });
      return await openEntries(this.deps, answer.recentNodes, 'accessedAt', (entry, accessedAt) => ({
        ...entry,
        accessedAt,
      }));
    } catch (error: unknown) {
      throw listFailure(error, 'Failed to get recent nodes', 'getRecentNodes');
    }
  }

  /** Reports an opening. Only a missing session or a bad id reject; the service's failures are only logged. */
  async trackNodeAccess(nodeId: string): Promise<void> {
    requireSession(this.deps.session);
    validateNodeId(nodeId);
    try {
      await this.deps.transport.post('/recent', ignoredAnswer, { nodeId });
    } catch (error: unknown) {
      if (this.deps.logToConsole()) console.warn('[Quillmark] node access not recorded:', error);
    }
  }
}
