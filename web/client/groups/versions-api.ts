// A node's saved versions. The desktop application does not call these; they are kept to the requests and the
// opening of what a version holds.

import {
  answer,
  array,
  isJsonObject,
  jsonObject,
  object,
  objectAt,
  optional,
  text,
  type JsonObject,
} from '../transport/decode';
import type { ClientCrypto } from '../crypto/client-crypto';
import { openContent, openMetadata, openText } from '../nodes/node-sealing';
import type { NodesApi } from '../nodes/nodes-api';
import { isUuid, validateNodeId, type NodeMetadata } from '../nodes/node-validators';
import type { ApiTransport } from '../transport/transport';

export interface VersionSummary {
  readonly versionId: string;
  readonly label: string | null;
  readonly createdAt: string | undefined;
}

export interface VersionContent {
  readonly versionId: string;
  readonly label: string;
  readonly metadata: NodeMetadata;
  readonly content: unknown;
  readonly attachmentNames: readonly string[];
  readonly itemsVersionId: string | undefined;
}

export interface VersionsDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  /** A copy of the node's key; wiped here after use. */
  readonly nodeKey: (nodeId: string) => Promise<Uint8Array>;
  readonly nodes: Pick<NodesApi, 'update'>;
  /** The node's current content-item state (its items version). */
  readonly itemsState: (nodeId: string) => Promise<unknown>;
}

async function withKey<T>(
  deps: VersionsDependencies,
  nodeId: string,
  use: (key: Uint8Array) => Promise<T>,
): Promise<T> {
  const key = await deps.nodeKey(nodeId);
  try {
    return await use(key);
  } finally {
    key.fill(0);
  }
}

const versionListAnswer = answer(
  'versions answer',
  object({
    ownerUserId: optional(text),
    versions: array(
      object({ versionId: text, labelEncrypted: optional(text), labelIv: optional(text), createdAt: optional(text) }),
    ),
  }),
);

const versionFields = object({
  labelEncrypted: text,
  labelIv: text,
  metaEncrypted: text,
  metaIv: text,
  encryptedContent: optional(text),
  contentIv: optional(text),
  attachments: optional(array(object({ filenameEncrypted: text, filenameIv: text }))),
  itemsVersionId: optional(text),
});

/** One version: the record under `version`, or the answer itself where the service sends it bare. */
function versionAnswer(value: unknown) {
  const record = objectAt(value, 'version');
  const inner = record['version'];
  return versionFields(isJsonObject(inner) ? inner : record, 'version');
}

const versionChangeAnswer = answer('version answer', jsonObject);

function validateVersionId(versionId: string): void {
  if (!isUuid(versionId)) throw new Error('Invalid version ID format');
}

export class VersionsApi {
  private readonly deps: VersionsDependencies;

  constructor(deps: VersionsDependencies) {
    this.deps = deps;
  }

  async listVersions(nodeId: string): Promise<{ ownerUserId: string | undefined; versions: VersionSummary[] }> {
    validateNodeId(nodeId);
    const answer = await this.deps.transport.get(`/nodes/${nodeId}/versions`, versionListAnswer);
    return withKey(this.deps, nodeId, async (key) => ({
      ownerUserId: answer.ownerUserId,
      versions: await Promise.all(
        answer.versions.map(async ({ versionId, labelEncrypted, labelIv, createdAt }) => ({
          versionId,
          label:
            labelEncrypted !== undefined && labelIv !== undefined
              ? await openText(this.deps.crypto, key, labelEncrypted, labelIv)
              : null,
          createdAt,
        })),
      ),
    }));
  }

  async getVersion(nodeId: string, versionId: string): Promise<VersionContent> {
    validateNodeId(nodeId);
    validateVersionId(versionId);
    const version = await this.deps.transport.get(`/nodes/${nodeId}/versions/${versionId}`, versionAnswer);
    const { crypto } = this.deps;
    const { encryptedContent, contentIv } = version;
    return withKey(this.deps, nodeId, async (key) => ({
      versionId,
      label: await openText(crypto, key, version.labelEncrypted, version.labelIv),
      metadata: await openMetadata(crypto, key, version.metaEncrypted, version.metaIv),
      content:
        encryptedContent !== undefined && contentIv !== undefined
          ? await openContent(crypto, key, encryptedContent, contentIv)
          : null,
      attachmentNames: await Promise.all(
        (version.attachments ?? []).map((entry) => openText(crypto, key, entry.filenameEncrypted, entry.filenameIv)),
      ),
      itemsVersionId: version.itemsVersionId,
    }));
  }

  /** Writes the version back as the node's current state, over the current items version. */
  async restoreVersion(nodeId: string, versionId: string, expectedVersion: number): Promise<unknown> {
    const version = await this.getVersion(nodeId, versionId);
    const state = objectAt(await this.deps.itemsState(nodeId), 'items state');
    const { contentCompression: _dropped, ...metadata } = version.metadata;
    return this.deps.nodes.update(nodeId, {
      label: version.label,
      metadata,
      content: version.content,
      expectedVersion,
      ...(typeof state['itemsVersion'] === 'number' ? { expectedItemsVersion: state['itemsVersion'] } : {}),
      restoreItemsVersionId: version.itemsVersionId ?? versionId,
    });
  }

  captureVersion(nodeId: string): Promise<JsonObject> {
    validateNodeId(nodeId);
    return this.deps.transport.post(`/nodes/${nodeId}/versions`, versionChangeAnswer);
  }

  deleteVersion(nodeId: string, versionId: string): Promise<JsonObject> {
    validateNodeId(nodeId);
    validateVersionId(versionId);
    return this.deps.transport.delete(`/nodes/${nodeId}/versions/${versionId}`, versionChangeAnswer);
  }
}
