// What the outbox and the sync engine ask of the service client, described by shape: the application hands in
// its one service client, tests may hand in the same client over the stand-in service or a small fake.

import type { JsonObject } from './records';

/** A node as the client's node operations return it, decrypted. */
export interface ServiceNode {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly label: string;
  readonly metadata: JsonObject;
  /** Present only when the content was fetched and exists. */
  readonly content?: unknown;
  readonly position: number;
  readonly createdAt: string;
  readonly updatedAt: string;
  readonly contentVersion: number;
  readonly shareId?: string;
  readonly sharerUserId?: string;
  readonly sharerUsername?: string;
  readonly sharerFirstName?: string;
  readonly sharerLastName?: string;
  readonly shareCreatedAt?: string;
  readonly permission?: string;
  readonly shareStatus?: string;
  readonly attachmentCount?: number;
}

export interface NodeMetadataInput extends JsonObject {
  readonly type: string;
  readonly schema: string;
}

/** Kept metadata as the service client takes it; the client refuses it there when its type or schema is missing. */
export function metadataInput(metadata: JsonObject): NodeMetadataInput {
  return metadata as NodeMetadataInput;
}

/** The node as the service sends it before decryption; only the sync engine's change decryption reads it. */
export interface EncryptedChangeNode {
  readonly nodeId: string;
}

export interface ChangePage {
  readonly nextSince: number;
  readonly minChangeSeq: number;
  readonly purgeFrontierSeq: number;
  readonly latestChangeSeq: number;
  readonly resetRequired: boolean;
  readonly hasMore: boolean;
  readonly changes: readonly {
    readonly changeSeq: number;
    readonly type: string;
    readonly nodeId: string;
    readonly encryptedNode?: EncryptedChangeNode;
  }[];
}

export interface ServiceNodes {
  create(input: {
    readonly nodeId: string;
    readonly label: string;
    readonly metadata: NodeMetadataInput;
    readonly content?: unknown;
    readonly parentNodeId: string | null;
  }): Promise<ServiceNode>;
  update(
    nodeId: string,
    changes: {
      readonly label?: string;
      readonly metadata?: NodeMetadataInput;
      readonly content?: unknown;
      readonly position?: number;
      readonly expectedVersion?: number;
    },
  ): Promise<ServiceNode>;
  delete(nodeId: string, expectedVersion?: number): Promise<void>;
  retrieve(nodeId: string, includeContent?: boolean): Promise<ServiceNode>;
  /** Hands an existing node's key to the members of its nearest shared folder. */
  inheritShareKeys(nodeId: string): Promise<number>;
  getChanges(since?: number): Promise<ChangePage>;
  getTree(
    rootId?: string,
    onProgress?: (progress: unknown) => void,
    options?: { requireComplete?: boolean },
  ): Promise<ServiceNode[]>;
  decryptEncryptedNode(node: EncryptedChangeNode): Promise<ServiceNode | null>;
}

export interface FavoritesPort {
  addFavorite(nodeId: string): Promise<unknown>;
  removeFavorite(nodeId: string): Promise<unknown>;
}

export interface RecentPort {
  trackNodeAccess(nodeId: string): Promise<unknown>;
}

/** The service client as the sync engine uses it. */
export interface SyncClient {
  isAuthenticated(): boolean;
  getSession(): { readonly userId: string } | null;
  readonly nodes: ServiceNodes;
  readonly favorites?: FavoritesPort;
  readonly recent?: RecentPort;
}

/** A refused request as the client reports it: its status, code, message and the service's body. */
export interface ServiceFailure {
  readonly statusCode: number | null;
  readonly code: string | null;
  readonly message: string;
  readonly responseBody: unknown;
}

export function describeFailure(error: unknown): ServiceFailure {
  const field = (name: string): unknown =>
    typeof error === 'object' && error !== null ? Reflect.get(error, name) : undefined;
  const statusCode = field('statusCode');
  const code = field('code');
  const message = error instanceof Error ? error.message : String(error);
  return {
    statusCode: typeof statusCode === 'number' && statusCode > 0 ? statusCode : null,
    code: typeof code === 'string' ? code : null,
    message,
    responseBody: field('responseBody'),
  };
}

export function currentUserId(client: Pick<SyncClient, 'getSession'>): string | null {
  return client.getSession()?.userId ?? null;
}

export function sameUserId(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}
