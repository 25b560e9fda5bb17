// A node's saved versions. The desktop application does not call these; they are kept to the requests and the
// opening of what a version holds.

import { isJsonObject, listAt, objectAt, optionalText, textAt, type JsonObject } from '../transport/decode';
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
    const answer = objectAt(await this.deps.transport.get(`/nodes/${nodeId}/versions`), 'versions answer');
    const versions = listAt(answer, 'versions', 'versions answer').map((entry) => objectAt(entry, 'version'));
    return withKey(this.deps, nodeId, async (key) => ({
      ownerUserId: optionalText(answer, 'ownerUserId'),
      versions: await Promise.all(
        versions.map(async (version) => {
          const labelEncrypted = optionalText(version, 'labelEncrypted');
          const labelIv = optionalText(version, 'labelIv');
          return {
            versionId: textAt(version, 'versionId', 'version'),
            label:
              labelEncrypted !== undefined && labelIv !== undefined
                ? await openText(this.deps.crypto, key, labelEncrypted, labelIv)
                : null,
            createdAt: optionalText(version, 'createdAt'),
          };
        }),
      ),
    }));
  }

  async getVersion(nodeId: string, versionId: string): Promise<VersionContent> {
    validateNodeId(nodeId);
    validateVersionId(versionId);
    const answer = objectAt(await this.deps.transport.get(`/nodes/${nodeId}/versions/${versionId}`), 'version');
    const version: JsonObject = isJsonObject(answer['version']) ? answer['version'] : answer;
    const { crypto } = this.deps;
    return withKey(this.deps, nodeId, async (key) => {
      const encryptedContent = optionalText(version, 'encryptedContent');
      const contentIv = optionalText(version, 'contentIv');
      const attachments = Array.isArray(version['attachments']) ? version['attachments'] : [];
      return {
        versionId,
        label: await openText(
          crypto,
          key,
          textAt(version, 'labelEncrypted', 'version'),
          textAt(version, 'labelIv', 'version'),
        ),
        metadata: await openMetadata(
          crypto,
          key,
          textAt(version, 'metaEncrypted', 'version'),
          textAt(version, 'metaIv', 'version'),
        ),
        content:
          encryptedContent !== undefined && contentIv !== undefined
            ? await openContent(crypto, key, encryptedContent, contentIv)
            : null,
        attachmentNames: await Promise.all(
          attachments.map(async (entry) => {
            const a = objectAt(entry, 'version attachment');
            return openText(
              crypto,
              key,
              textAt(a, 'filenameEncrypted', 'attachment'),
              textAt(a, 'filenameIv', 'attachment'),
            );
          }),
        ),
        itemsVersionId: optionalText(version, 'itemsVersionId'),
      };
    });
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

  captureVersion(nodeId: string): Promise<unknown> {
    validateNodeId(nodeId);
    return this.deps.transport.post(`/nodes/${nodeId}/versions`);
  }

  deleteVersion(nodeId: string, versionId: string): Promise<unknown> {
    validateNodeId(nodeId);
    validateVersionId(versionId);
    return this.deps.transport.delete(`/nodes/${nodeId}/versions/${versionId}`);
  }
}
