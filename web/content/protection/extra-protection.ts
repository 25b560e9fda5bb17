// Extra protection: a node's own password, kept in its metadata as a salt and a verifier. It is a gate in front
// of opening the node (its content is encrypted like any other node's), so what the user unlocked is remembered
// in memory only, for as long as the workspace lives.
import type { NodeMetadata } from '../../client';
import { withMetadataFields } from '../formats/node-formats';

/** The service client's derivation of the verifier (a slow key derivation over the password and the salt). */
export interface ProtectionCrypto {
  createExtraProtectionSaltAndVerifier(secret: string): Promise<{ saltHex: string; verifierHex: string }>;
  verifyExtraProtectionVerifier(secret: string, saltHex: string, verifierHex: string): Promise<boolean>;
}

export interface ProtectionNode {
  readonly nodeId: string;
  readonly metadata: Readonly<Record<string, unknown>>;
}

/** Reads the tree's node records and writes a node's metadata. */
export interface ProtectionRepository {
  getTreeNodes(): Promise<readonly ProtectionNode[]>;
  update(nodeId: string, patch: { metadata: Record<string, unknown> }): Promise<unknown>;
}

export const PROTECTION_FIELDS = ['extraProtected', 'extraProtectionSalt', 'extraProtectionVerifier'] as const;

/** Whether the password opens the node; false for a node without complete protection fields. */
export async function verifyExtraProtection(
  metadata: Readonly<Record<string, unknown>>,
  password: string,
  crypto: ProtectionCrypto,
): Promise<boolean> {
  const salt = metadata['extraProtectionSalt'];
  const verifier = metadata['extraProtectionVerifier'];
  if (metadata['extraProtected'] !== true || typeof salt !== 'string' || typeof verifier !== 'string') return false;
  return crypto.verifyExtraProtectionVerifier(password, salt, verifier);
}

/** A copy of the metadata protected by the password, as typed. */
export async function withExtraProtection(
  metadata: NodeMetadata,
  password: string,
  crypto: ProtectionCrypto,
): Promise<NodeMetadata> {
  const { saltHex, verifierHex } = await crypto.createExtraProtectionSaltAndVerifier(password);
  return withMetadataFields(metadata, {
    extraProtected: true,
    extraProtectionSalt: saltHex,
    extraProtectionVerifier: verifierHex,
  });
}

/** A copy of the metadata without the three protection fields. */
export function withoutExtraProtection(metadata: NodeMetadata): NodeMetadata {
  return withMetadataFields(metadata, {
    extraProtected: undefined,
    extraProtectionSalt: undefined,
    extraProtectionVerifier: undefined,
  });
}

/** The node's record among the tree's; fails with the given text when it is not on this computer. */
export async function findTreeNode(
  repository: Pick<ProtectionRepository, 'getTreeNodes'>,
  nodeId: string,
  unavailable: string,
): Promise<ProtectionNode> {
  const found = (await repository.getTreeNodes()).find((node) => node.nodeId === nodeId);
  if (found === undefined) throw new Error(unavailable);
  return found;
}

/**
 * What the workspace remembers of unlocking, in memory only: nodes unlocked with "Remember for this session", a
 * transient copy that also holds nodes unlocked once (it becomes the remembered set again whenever that set
 * changes), and the remembered passwords in the order they were entered.
 */
export class UnlockMemory {
  private unlocked = new Set<string>();
  private transient = new Set<string>();
  private remembered: string[] = [];

  isUnlocked(nodeId: string): boolean {
    return this.transient.has(nodeId);
  }

  get passwords(): readonly string[] {
    return this.remembered;
  }

  remember(nodeId: string, password: string): void {
    if (!this.remembered.includes(password)) this.remembered = [...this.remembered, password];
    this.rememberNode(nodeId);
  }

  rememberNode(nodeId: string): void {
    this.unlocked = new Set([...this.unlocked, nodeId]);
    this.transient = new Set(this.unlocked);
  }

  unlockOnce(nodeId: string): void {
    this.transient.add(nodeId);
  }

  forget(nodeId: string): void {
    this.unlocked = new Set([...this.unlocked].filter((id) => id !== nodeId));
    this.transient = new Set(this.unlocked);
  }

  /** Drops everything (the workspace goes away); the passwords are released to the collector. */
  clear(): void {
    this.unlocked = new Set();
    this.transient = new Set();
    this.remembered = [];
  }
}

export type GateOutcome = 'open' | 'ask';

/**
 * The unlock gate: an unprotected or already unlocked node opens; otherwise each remembered password is tried
 * in order, and the first that fits remembers the node. Any failure ends the trying: the dialog asks.
 */
export async function passUnlockGate(
  item: { readonly id: string; readonly extraProtected?: true },
  memory: UnlockMemory,
  repository: Pick<ProtectionRepository, 'getTreeNodes'>,
  crypto: ProtectionCrypto,
): Promise<GateOutcome> {
  if (item.extraProtected !== true || memory.isUnlocked(item.id)) return 'open';
  if (memory.passwords.length === 0) return 'ask';
  try {
    const node = await findTreeNode(repository, item.id, '');
    for (const password of memory.passwords) {
      if (await verifyExtraProtection(node.metadata, password, crypto)) {
        memory.rememberNode(item.id);
        return 'open';
      }
    }
  } catch {
    return 'ask';
  }
  return 'ask';
}
