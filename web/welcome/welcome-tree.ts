// A new account's first sign-in gets a small tree of example notes instead of an empty workspace. It is made
// once, directly at the service, before the first sync brings it in; a later sign-in, an account that already
// has notes, or one marked as seeded gets nothing. Loaded only when seeding runs; each version's content is a
// further module, loaded only when that version is made.

import { isJsonObject } from '../client';
import type { Progress, SeedInput, WelcomeClient, WelcomeLocale, WelcomeNode, WelcomeVersion } from './types';

type Settings = Readonly<Record<string, unknown>>;

const PROFILE_PURPOSE = 'profile';

/** "de-CH" → "de"; anything but German, French or Spanish → "en". */
export function resolveWelcomeLocale(tag: string | null | undefined): WelcomeLocale {
  const primary = (tag ?? '').split('-')[0]?.toLowerCase();
  return primary === 'de' || primary === 'fr' || primary === 'es' ? primary : 'en';
}

export function isWelcomeTreeSeeded(settings: Settings | null | undefined): boolean {
  const general = settings?.['general'];
  return isJsonObject(general) && general['welcomeTreeSeeded'] === true;
}

export async function markWelcomeTreeSeeded(client: Pick<WelcomeClient, 'auth'>, settings: Settings): Promise<void> {
  const general = settings['general'];
  await client.auth.updateSettings({ general: { ...(isJsonObject(general) ? general : {}), welcomeTreeSeeded: true } });
}

function isProfileNode(node: WelcomeNode, userId: string): boolean {
  return (
    node.parentNodeId === null &&
    (node.ownerUserId === undefined || node.ownerUserId.toLowerCase() === userId.toLowerCase()) &&
    node.metadata['internal'] === true &&
    node.metadata.purpose === PROFILE_PURPOSE
  );
}

/** The nodes without the user's profile node and its direct children. */
export function getVisibleNodes<N extends WelcomeNode>(nodes: readonly N[], userId: string): N[] {
  const profiles = new Set(nodes.filter((node) => isProfileNode(node, userId)).map((node) => node.nodeId));
  return nodes.filter(
    (node) => !profiles.has(node.nodeId) && (node.parentNodeId === null || !profiles.has(node.parentNodeId)),
  );
}

async function chooseVersion(client: WelcomeClient, asked: string | undefined): Promise<WelcomeVersion> {
  if (asked === 'v1' || asked === 'v2') return asked;
  try {
    return (await client.publicConfig())['welcomeTreeVersion'] === 'v1' ? 'v1' : 'v2';
  } catch {
    return 'v2';
  }
}

/** Makes one version's tree without any check. */
export async function createWelcomeTree(
  client: WelcomeClient,
  progress?: Progress,
  options: { version?: string; locale?: string | null } = {},
): Promise<void> {
  const version = await chooseVersion(client, options.version);
  const locale = resolveWelcomeLocale(options.locale ?? 'en');
  if (version === 'v1') {
    const { createWelcomeTreeV1 } = await import('./create-v1');
    await createWelcomeTreeV1(client, progress, locale);
  } else {
    const { createWelcomeTreeV2 } = await import('./create-v2');
    await createWelcomeTreeV2(client, progress, locale);
  }
}

let running: Promise<boolean> | null = null;

/** Decides and seeds; a call while a run is in progress gets that run's answer. */
export function seedWelcomeTreeIfNeeded(
  client: WelcomeClient,
  input: SeedInput,
  progress?: Progress,
): Promise<boolean> {
  running ??= decideAndSeed(client, input, progress).finally(() => {
    running = null;
  });
  return running;
}

async function decideAndSeed(client: WelcomeClient, input: SeedInput, progress?: Progress): Promise<boolean> {
  if (isWelcomeTreeSeeded(input.settings) || input.loginCount !== 1) return false;
  const nodes = await client.nodes.getTree();
  const topLevel = getVisibleNodes(nodes, input.userId).filter((node) => node.parentNodeId === null);
  if (topLevel.length > 0) return false;
  await createWelcomeTree(client, progress, { locale: input.locale ?? null });
  await markWelcomeTreeSeeded(client, input.settings);
  return true;
}

/** Seeds for the client's session; false without a signed-in user. */
export async function seedWelcomeTreeForCurrentSession(client: WelcomeClient, progress?: Progress): Promise<boolean> {
  const session = client.session.getSession();
  if (session === null || session.userId === '') return false;
  const general = session.settings['general'];
  const language = isJsonObject(general) && typeof general['language'] === 'string' ? general['language'] : null;
  return seedWelcomeTreeIfNeeded(
    client,
    { userId: session.userId, loginCount: session.loginCount, settings: session.settings, locale: language },
    progress,
  );
}
