// Which folders are open and which node is selected, kept on the service for the next device, sealed under a key
// derived from kMaster with a fresh salt each time: the node ids would otherwise tell the service what the user
// works on. A state that cannot be opened is simply the empty one, never an error in the user's way.

import type { AuthApiDependencies } from '../account/auth-dependencies';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { zeroOut } from '../crypto/secrets';
import { answer, anything, ignoredAnswer, isJsonObject, object, type JsonObject } from '../transport/decode';
import { QuillmarkAuthError, asAuthFailure } from '../transport/errors';

export interface TreeState {
  readonly expandedNodeIds: readonly string[];
  readonly selectedNodeId: string | null;
}

/** What the service stores: the sealed JSON text, its IV and the salt of its key, as hex. */
export interface EncryptedTreeState {
  readonly v: 1;
  readonly ct: string;
  readonly iv: string;
  readonly salt: string;
}

const TREE_STATE_SALT_LENGTH = 16;

export function emptyTreeState(): TreeState {
  return { expandedNodeIds: [], selectedNodeId: null };
}

/** The two fields, each only when it has the right type. */
function treeStateFields(record: JsonObject): TreeState {
  const expanded = record['expandedNodeIds'];
  const selected = record['selectedNodeId'];
  return {
    expandedNodeIds:
      Array.isArray(expanded) && expanded.every((id): id is string => typeof id === 'string') ? expanded : [],
    selectedNodeId: typeof selected === 'string' ? selected : null,
  };
}

export async function sealTreeState(
  deps: Pick<AuthApiDependencies, 'crypto'>,
  kMaster: Uint8Array,
  state: TreeState,
): Promise<EncryptedTreeState> {
  const salt = deps.crypto.generateSalt(TREE_STATE_SALT_LENGTH);
  const key = deps.crypto.deriveTreeStateKey(kMaster, salt);
  try {
    const plain = { expandedNodeIds: [...state.expandedNodeIds], selectedNodeId: state.selectedNodeId };
    const sealed = await deps.crypto.encryptAESGCM(key, utf8(JSON.stringify(plain)));
    return { v: 1, ct: bytesToHex(sealed.ciphertext), iv: bytesToHex(sealed.iv), salt: bytesToHex(salt) };
  } finally {
    zeroOut(key);
  }
}

export async function openTreeState(
  deps: Pick<AuthApiDependencies, 'crypto'>,
  kMaster: Uint8Array | null,
  stored: unknown,
): Promise<TreeState> {
  if (!isJsonObject(stored)) return emptyTreeState();
  // States written before they were sealed.
  if (stored['ct'] === undefined) return treeStateFields(stored);
  if (kMaster === null) return emptyTreeState();
  let key: Uint8Array | undefined;
  try {
    const field = (name: string) => hexToBytes(String(stored[name]));
    key = deps.crypto.deriveTreeStateKey(kMaster, field('salt'));
    const plain = await deps.crypto.decryptAESGCM(key, field('ct'), field('iv'));
    const parsed: unknown = JSON.parse(new TextDecoder().decode(plain));
    return isJsonObject(parsed) ? treeStateFields(parsed) : emptyTreeState();
  } catch {
    return emptyTreeState();
  } finally {
    zeroOut(key);
  }
}

/** The stored state is read by `openTreeState`, which takes a damaged one for an empty one. */
const treeStateAnswer = answer('tree state answer', object({ treeState: anything }));

export async function getTreeState(deps: AuthApiDependencies): Promise<TreeState> {
  if (!deps.session.isAuthenticated()) {
    throw new QuillmarkAuthError('Must be logged in to get tree state', 'tree_state_get');
  }
  let stored: unknown;
  try {
    ({ treeState: stored } = await deps.transport.get('/users/me/tree-state', treeStateAnswer));
  } catch (error: unknown) {
    throw asAuthFailure(error, 'tree_state_get');
  }
  return openTreeState(deps, deps.session.getKMaster(), stored);
}

export async function updateTreeState(deps: AuthApiDependencies, state: TreeState): Promise<void> {
  if (!deps.session.isAuthenticated()) {
    throw new QuillmarkAuthError('Must be logged in to update tree state', 'tree_state_update');
  }
  const kMaster = deps.session.getKMaster();
  if (kMaster === null) throw new QuillmarkAuthError('Must be unlocked to update tree state', 'tree_state_update');
  const treeState = await sealTreeState(deps, kMaster, state);
  try {
    await deps.transport.patch('/users/me/tree-state', ignoredAnswer, { treeState });
  } catch (error: unknown) {
    throw asAuthFailure(error, 'tree_state_update');
  }
}
