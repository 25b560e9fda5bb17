// Favourites and recently opened nodes. Each entry is the node record as its reader receives it (so the client
// decrypts it with its own key) plus the time it was added or last opened. An entry whose node the user can no
// longer read is left out of the lists; removing a node forgets its entries for everyone.

import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { nodeIdParam, readableNode } from './api-nodes.js';
import { nodeWire } from './node-tree.js';
import { refusalReply, answer, deny, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import { readFields, uuidV4, type JsonObject } from './wire.js';

export const defaultRecentLimit = 20;
export const maxRecentLimit = 100;
/** Visits kept per user; older ones fall off. */
const maxVisitsPerUser = 200;

function marksOf(marks: Map<string, Map<string, string>>, userId: string): Map<string, string> {
  let own = marks.get(userId);
  if (!own) {
    own = new Map();
    marks.set(userId, own);
  }
  return own;
}

function entries(core: ServiceCore, userId: string, marks: Map<string, string>, timeKey: string): JsonObject[] {
  const out: JsonObject[] = [];
  for (const [nodeId, at] of marks) {
    const node = readableNode(core, nodeId, userId);
    if (node.ok) out.push({ ...nodeWire(node.value, userId, 'without-content'), [timeKey]: at });
  }
  return out;
}

/** Oldest favourite first, as they were added. */
export function getFavorites(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const own = core.state.favorites.get(auth.user.id) ?? new Map<string, string>();
  return answer({ success: true, favorites: entries(core, auth.user.id, own, 'favorited_at') });
}

/** Adding a favourite twice keeps the first time it was added and is no error. */
export function addFavorite(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, { node_id: uuidV4() });
  if (!fields.ok) return refusalReply(fields.error);
  const node = readableNode(core, fields.value.node_id, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const own = marksOf(core.state.favorites, auth.user.id);
  const favoritedAt = own.get(node.value.nodeId) ?? isoTime(core.clock());
  own.set(node.value.nodeId, favoritedAt);
  return answer({ success: true, favorite: { node_id: node.value.nodeId, favorited_at: favoritedAt } });
}

/** Removing a node that is no favourite is no error either; `removed` tells which it was. */
export function removeFavorite(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const nodeId = nodeIdParam(request);
  if (!nodeId.ok) return refusalReply(nodeId.error);
  const removed = core.state.favorites.get(auth.user.id)?.delete(nodeId.value) ?? false;
  return answer({ success: true, removed });
}

/** Newest visit first; each node once, at its last visit. */
export function getRecentNodes(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const limitText = request.query.get('limit');
  const limit = limitText === null ? defaultRecentLimit : /^\d{1,4}$/.test(limitText) ? Number(limitText) : Number.NaN;
  if (!(limit >= 1 && limit <= maxRecentLimit)) {
    return deny(400, 'INVALID_LIMIT', `limit must be between 1 and ${maxRecentLimit}`);
  }
  const own = core.state.visits.get(auth.user.id) ?? new Map<string, string>();
  const newestFirst = new Map([...own.entries()].reverse());
  const recent = entries(core, auth.user.id, newestFirst, 'accessed_at').slice(0, limit);
  return answer({ success: true, recent_nodes: recent });
}

export function trackNodeAccess(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, { node_id: uuidV4() });
  if (!fields.ok) return refusalReply(fields.error);
  const node = readableNode(core, fields.value.node_id, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const own = marksOf(core.state.visits, auth.user.id);
  const accessedAt = isoTime(core.clock());
  // Deleting first moves the node to the end: the map stays in visit order.
  own.delete(node.value.nodeId);
  own.set(node.value.nodeId, accessedAt);
  for (const oldest of own.keys()) {
    if (own.size <= maxVisitsPerUser) break;
    own.delete(oldest);
  }
  return answer({ success: true, node_id: node.value.nodeId, accessed_at: accessedAt });
}
