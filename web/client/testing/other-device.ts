/// <reference types="node" />
// Another device of the same account, for the end-to-end tests: the project's own service client in the test's
// Node process, signed in to the stand-in service over HTTPS with its own cookie jar. The end-to-end helper
// bundles this module for Node (tests/e2e/other-device.mjs).

import { randomUUID } from 'node:crypto';

import { defaultAesGcm, type HttpFunction, QuillmarkClient, secureRandomBytes } from '..';
import { createNodeFetch } from './node-fetch';

export interface OtherDevice {
  /** The id of the account's note with this title. */
  findNote(label: string): Promise<string>;
  /** The note's content as the service holds it, decrypted. */
  content(nodeId: string): Promise<unknown>;
  /** Replaces the note's content on the service. */
  setContent(nodeId: string, content: unknown): Promise<void>;
  /** Writes groups of the account's settings (each given group replaces the whole group). */
  updateSettings(settings: Record<string, unknown>): Promise<void>;
  signOut(): Promise<void>;
}

export interface Elsewhere {
  readonly origin: string;
  /** PEM text of the stand-in's authority, the only one trusted. */
  readonly caPem: string;
  readonly identifier: string;
  readonly password: string;
}

function clientFor(options: Elsewhere): QuillmarkClient {
  const http = createNodeFetch({ ca: options.caPem }) as unknown as HttpFunction;
  return new QuillmarkClient(
    { apiBaseUrl: `${options.origin}/api`, publicOrigin: options.origin },
    {
      http,
      credentialsMode: 'include',
      clientIdentity: () => 'linux/other-device',
      randomBytes: secureRandomBytes,
      randomUUID: () => randomUUID(),
      aesGcm: defaultAesGcm(),
    },
  );
}

export async function signInElsewhere(options: Elsewhere): Promise<OtherDevice> {
  const client = clientFor(options);
  await client.auth.login(options.identifier, options.password);
  return {
    async findNote(label) {
      const found = (await client.nodes.getTree()).find((node) => node.label === label);
      if (found === undefined) throw new Error(`no note "${label}" on the service`);
      return found.nodeId;
    },
    async content(nodeId) {
      return (await client.nodes.retrieve(nodeId, true)).content;
    },
    async setContent(nodeId, content) {
      await client.nodes.update(nodeId, { content });
    },
    updateSettings: (settings) => client.auth.updateSettings(settings),
    signOut: () => client.auth.logout(),
  };
}

/** Registers the account (the identifier is its e-mail address) from this other device, then signs in. */
export async function registerElsewhere(options: Elsewhere & { username: string }): Promise<OtherDevice> {
  await clientFor(options).auth.register(options.username, options.password, { email: options.identifier });
  return signInElsewhere(options);
}
