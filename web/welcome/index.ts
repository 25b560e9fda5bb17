// The welcome tree of a new account. Loaded by the vault session's before-sync hook only when it runs.

import { fetchServerConfig, type QuillmarkClient } from '../client';
import type { WelcomeClient, WelcomeNodeInput } from './types';
import { seedWelcomeTreeForCurrentSession } from './welcome-tree';

export {
  createWelcomeTree,
  getVisibleNodes,
  isWelcomeTreeSeeded,
  markWelcomeTreeSeeded,
  resolveWelcomeLocale,
  seedWelcomeTreeForCurrentSession,
  seedWelcomeTreeIfNeeded,
} from './welcome-tree';
export type { WelcomeClient } from './types';

/** The service client and the page's own files as the welcome tree uses them. */
export function welcomeClientOf(client: QuillmarkClient): WelcomeClient {
  return {
    nodes: {
      getTree: () => client.nodes.getTree(),
      create: (input: WelcomeNodeInput) => client.nodes.create(input),
      update: (nodeId, changes) => client.nodes.update(nodeId, changes),
    },
    attachments: { uploadAttachment: (nodeId, file) => client.attachments.uploadAttachment(nodeId, file) },
    auth: { updateSettings: (settings) => client.auth.updateSettings(settings) },
    session: { getSession: () => client.session.getSession() },
    publicConfig: () => fetchServerConfig(client.api),
    loadAsset: (url) => fetch(url),
    warn: (message, error) => console.warn(message, error),
  };
}

/** The before-sync hook: seeds the signed-in account's welcome tree when it is its first sign-in. */
export function seedWelcomeTreeForClient(client: QuillmarkClient): Promise<boolean> {
  return seedWelcomeTreeForCurrentSession(welcomeClientOf(client));
}
