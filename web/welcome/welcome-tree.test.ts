// The welcome tree over a fake service client: when it is made, in which language and version, what it holds,
// and what a failure leaves behind.

import { beforeEach, describe, expect, it, vi } from 'vitest';

import { sanitizeStoredHtml } from '../content';
import { type Language, RESOURCES } from '../i18n';
import { WELCOME_V2 } from './content-v2';
import { markdownToRichText } from './create-v1';
import { applyImagePlaceholders } from './create-v2';
import { WELCOME_PHOTOS } from './photos';
import {
  getVisibleNodes,
  isWelcomeTreeSeeded,
  resolveWelcomeLocale,
  seedWelcomeTreeForCurrentSession,
  seedWelcomeTreeIfNeeded,
} from './welcome-tree';
import type { WelcomeClient, WelcomeNode, WelcomeNodeInput } from './types';

const USER = 'aaaaaaaa-0000-4000-8000-000000000001';

interface Created extends WelcomeNodeInput {
  readonly nodeId: string;
}

interface FakeWorld {
  readonly client: WelcomeClient;
  readonly created: Created[];
  readonly updates: Array<{ nodeId: string; content: unknown }>;
  readonly settingsWrites: Array<Readonly<Record<string, unknown>>>;
  readonly uploads: string[];
  readonly warnings: string[];
  /** One entry per read of the whole tree. */
  readonly treeReads: number[];
}

function profileNode(): WelcomeNode {
  return {
    nodeId: 'profile',
    parentNodeId: null,
    ownerUserId: USER,
    metadata: { type: 'folder', schema: 'qm.folder.v1', internal: true, purpose: 'profile' },
  };
}

function fakeWorld(
  options: {
    tree?: WelcomeNode[];
    loginCount?: number;
    settings?: Record<string, unknown>;
    config?: () => Promise<Record<string, unknown>>;
    failingPhoto?: string;
    failCreateOf?: string;
  } = {},
): FakeWorld {
  const created: Created[] = [];
  const updates: FakeWorld['updates'] = [];
  const settingsWrites: FakeWorld['settingsWrites'] = [];
  const uploads: string[] = [];
  const warnings: string[] = [];
  const treeReads: number[] = [];
  let next = 0;
  const client: WelcomeClient = {
    nodes: {
      getTree: async () => {
        treeReads.push(1);
        return options.tree ?? [profileNode()];
      },
      create: async (input) => {
        if (input.label === options.failCreateOf) throw new Error('service refused');
        next += 1;
        const node = { ...input, nodeId: `node-${next}` };
        created.push(node);
        return node;
      },
      update: async (nodeId, changes) => {
        updates.push({ nodeId, content: changes.content });
        return {};
      },
    },
    attachments: {
      uploadAttachment: async (_nodeId, file) => {
        if (file.name === options.failingPhoto) throw new Error('upload failed');
        uploads.push(file.name);
        return { attachmentId: `att-${file.name}` };
      },
    },
    auth: {
      updateSettings: async (settings) => {
        settingsWrites.push(settings);
      },
    },
    session: {
      getSession: () => ({ userId: USER, loginCount: options.loginCount ?? 1, settings: options.settings ?? {} }),
    },
    publicConfig: options.config ?? (async () => ({ welcomeTreeVersion: 'v2' })),
    loadAsset: async () => ({ ok: true, status: 200, blob: async () => new Blob([new Uint8Array([0xff, 0xd8])]) }),
    warn: (message) => warnings.push(message),
  };
  return { client, created, updates, settingsWrites, uploads, warnings, treeReads };
}

describe('deciding', () => {
  // The whole tree is read (and decrypted) only when the session's own record leaves seeding possible: a large
  // account signing in again must not download every node before its first sync.
  it.each<[string, Parameters<typeof fakeWorld>[0], boolean, number]>([
    [
      'first sign-in, only the profile node and its child',
      { tree: [profileNode(), { nodeId: 'c', parentNodeId: 'profile', metadata: { type: 'rich_text', schema: 'x' } }] },
      true,
      1,
    ],
    [
      'first sign-in with a note of its own',
      { tree: [profileNode(), { nodeId: 'n', parentNodeId: null, metadata: { type: 'rich_text', schema: 'x' } }] },
      false,
      1,
    ],
    ['second sign-in with an empty tree', { tree: [], loginCount: 2 }, false, 0],
    ['marked as seeded', { settings: { general: { welcomeTreeSeeded: true } } }, false, 0],
    ['a general group that is a list is not seeded', { settings: { general: [true] } }, true, 1],
  ])('%s', async (_, options, seeded, treeReads) => {
    const world = fakeWorld(options);
    await expect(seedWelcomeTreeForCurrentSession(world.client)).resolves.toBe(seeded);
    expect(world.created.length > 0).toBe(seeded);
    expect(world.treeReads.length).toBe(treeReads);
  });

  it('writes the seeded flag into the general group as it was', async () => {
    const world = fakeWorld({ settings: { general: { language: 'en', theme: 'dark' } } });
    await seedWelcomeTreeForCurrentSession(world.client);
    expect(world.settingsWrites).toEqual([{ general: { language: 'en', theme: 'dark', welcomeTreeSeeded: true } }]);
    expect(isWelcomeTreeSeeded(world.settingsWrites[0])).toBe(true);
  });

  it('lets concurrent calls share one run', async () => {
    const world = fakeWorld();
    const input = { userId: USER, loginCount: 1, settings: {} };
    const [first, second] = await Promise.all([
      seedWelcomeTreeIfNeeded(world.client, input),
      seedWelcomeTreeIfNeeded(world.client, input),
    ]);
    expect([first, second]).toEqual([true, true]);
    expect(world.created.filter((node) => node.parentNodeId === undefined)).toHaveLength(5);
  });

  it('writes no flag after a failure mid-way, and keeps what was made', async () => {
    const world = fakeWorld({ failCreateOf: 'Plain Text Example' });
    await expect(seedWelcomeTreeForCurrentSession(world.client)).rejects.toThrow(
      'Failed to create welcome tree (v2): service refused',
    );
    expect(world.created.map((node) => node.label)).toEqual(['Welcome to Quillmark', 'Example Gallery']);
    expect(world.settingsWrites).toEqual([]);
  });

  it('hides the profile node and its direct children only', () => {
    const nodes: WelcomeNode[] = [
      profileNode(),
      { nodeId: 'child', parentNodeId: 'profile', metadata: { type: 'folder', schema: 'x' } },
      { nodeId: 'grandchild', parentNodeId: 'child', metadata: { type: 'folder', schema: 'x' } },
      { nodeId: 'mine', parentNodeId: null, metadata: { type: 'folder', schema: 'x' } },
    ];
    expect(getVisibleNodes(nodes, USER).map((node) => node.nodeId)).toEqual(['grandchild', 'mine']);
  });
});

describe('version and language', () => {
  it.each([
    ['de-CH', 'de'],
    ['pt-BR', 'en'],
    ['FR', 'fr'],
    [null, 'en'],
  ])('%s reads as %s', (tag, locale) => {
    expect(resolveWelcomeLocale(tag)).toBe(locale);
  });

  it('makes the German tree for de-CH, in order, with the eight photos', async () => {
    const world = fakeWorld({ settings: { general: { language: 'de-CH' } } });
    await seedWelcomeTreeForCurrentSession(world.client);
    expect(world.created.map((node) => [node.label, node.metadata.type, node.parentNodeId ?? null])).toEqual([
      ['Willkommen bei Quillmark', 'rich_text', null],
      ['Beispiel-Galerie', 'gallery', null],
      ['Beispiel: Reiner Text', 'plain_text', null],
      ['Baumstil anpassen', 'rich_text', null],
      ['Meine Notizen', 'folder', null],
      ['Hier beginnen', 'rich_text', 'node-5'],
    ]);
    expect(world.created[0]?.metadata).toMatchObject({ icon: 'book-open', iconColor: 'violet' });
    expect(world.uploads).toHaveLength(8);
    const gallery = world.updates[0]?.content as { items: Array<{ caption: string }> };
    expect(gallery).toMatchObject({ viewMode: 'grid', sortBy: 'manual', sortDirection: 'asc', encrypted: true });
    expect(gallery.items[0]?.caption).toBe('Goldene Stunde in der Strandlounge');
  });

  it('makes version 2 when the configuration cannot be read, and version 1 when it says so', async () => {
    const unreadable = fakeWorld({ config: async () => Promise.reject(new Error('offline')) });
    await seedWelcomeTreeForCurrentSession(unreadable.client);
    expect(unreadable.created[1]?.metadata.type).toBe('gallery');

    const v1 = fakeWorld({ config: async () => ({ welcomeTreeVersion: 'v1' }) });
    await seedWelcomeTreeForCurrentSession(v1.client);
    expect(v1.created.map((node) => node.label)).toEqual([
      'Welcome to Quillmark',
      'Getting Started',
      'Features Overview',
      'Keyboard Shortcuts',
      'Personal',
      'TODO List',
      'Birthday Gift Ideas',
      'Quick Reference & Bookmarks',
      'Templates',
      'Meeting Notes',
      'Project Plan',
      'Daily Journal',
    ]);
  });
});

describe('the gallery', () => {
  beforeEach(() => {
    vi.useRealTimers();
  });

  it('ships eight photos in file-name order', () => {
    expect(WELCOME_PHOTOS.map((photo) => photo.stem)).toEqual([
      'beach-lounge',
      'beach-sunset',
      'buddha',
      'coconut-ice-cream',
      'longtail-boats',
      'maya-bay',
      'pancakes',
      'renesse',
    ]);
  });

  it('leaves out one failed photo: seven in file-name order, all with one upload time', async () => {
    const world = fakeWorld({ failingPhoto: 'gallery-buddha.jpg' });
    await seedWelcomeTreeForCurrentSession(world.client);
    const items = (world.updates[0]?.content as { items: Array<{ attachmentId: string; uploadedAt: string }> }).items;
    expect(items.map((item) => item.attachmentId)).toEqual(
      WELCOME_PHOTOS.filter((photo) => photo.stem !== 'buddha').map((photo) => `att-gallery-${photo.stem}.jpg`),
    );
    expect(new Set(items.map((item) => item.uploadedAt)).size).toBe(1);
    expect(world.warnings).toEqual(['Welcome gallery: failed to add gallery-buddha.jpg']);
  });

  it('fails a photo whose file does not load with its status', async () => {
    const world = fakeWorld();
    const errors: unknown[] = [];
    const client: WelcomeClient = {
      ...world.client,
      loadAsset: async () => ({ ok: false, status: 404, blob: async () => new Blob() }),
      warn: (_, error) => errors.push(error),
    };
    await seedWelcomeTreeForCurrentSession(client);
    expect(String(errors[0])).toContain('Failed to load welcome asset gallery-beach-lounge.jpg: HTTP 404');
    expect((world.updates[0]?.content as { items: unknown[] }).items).toEqual([]);
  });
});

describe('the bodies', () => {
  it('are unchanged by the stored-HTML clean-up, in every language', () => {
    for (const content of Object.values(WELCOME_V2)) {
      for (const body of [content.welcome, content.treeStyle, content.startHere]) {
        const html = applyImagePlaceholders(body, {});
        expect(html).not.toContain('{{image:');
        expect(sanitizeStoredHtml(html)).toBe(html);
      }
    }
  });

  it('name the favourites item as the menu says it and put the theme button where it is, in every language', () => {
    const themeButtonAtTop: Readonly<Record<string, RegExp | undefined>> = {
      en: /button at the top of the sidebar/,
      de: /Schaltfläche oben in der Seitenleiste/,
      fr: /bouton soleil et lune en haut de la barre latérale/,
      es: /en la parte superior de la barra lateral/,
    };
    for (const [locale, content] of Object.entries(WELCOME_V2)) {
      const menuLabel = (RESOURCES[locale as Language].mac.contextMenu as Record<string, string>).addFavorite;
      expect(content.treeStyle).toContain(menuLabel);
      expect(content.treeStyle).toMatch(themeButtonAtTop[locale] ?? /no sentence for this language/);
      expect(content.treeStyle).not.toMatch(
        /bottom|unten in der|en bas de|al pie de|Star a note|einem Stern|une étoile|una estrella/,
      );
    }
  });

  it('describe only settings that exist: no tree style choice', () => {
    for (const content of Object.values(WELCOME_V2)) {
      expect(content.treeStyle).not.toMatch(/Classic|Directory|→/);
      expect(content.treeStyle).toMatch(/(Ctrl|Strg)\+1/);
    }
  });

  it('turn a placeholder into a centred picture when the map names it', () => {
    expect(applyImagePlaceholders('{{image:a.jpg}}<p>x</p>', { 'a.jpg': '/assets/a.jpg' })).toBe(
      '<img src="/assets/a.jpg" alt="" data-align="center"><p>x</p>',
    );
  });

  it('convert Markdown task lines into task items of a task list', () => {
    const html = markdownToRichText('- [x] done\n- [ ] open\n\n- plain');
    const document = new DOMParser().parseFromString(html, 'text/html');
    const items = [...document.querySelectorAll('li[data-type="taskItem"]')];
    expect(items.map((item) => [item.getAttribute('data-checked'), item.textContent?.trim()])).toEqual([
      ['true', 'done'],
      ['false', 'open'],
    ]);
    expect(document.querySelectorAll('ul[data-type="taskList"]')).toHaveLength(1);
    expect(document.querySelector('input')).toBeNull();
    expect(markdownToRichText('line one\nline two')).toBe('<p>line one<br>line two</p>');
    expect(markdownToRichText('see https://example.org')).toContain('<a href="https://example.org">');
    expect(markdownToRichText('  ')).toBe('');
  });

  it("keep the shortcut note to this program's Ctrl keys", async () => {
    const { WELCOME_FOLDERS_V1 } = await import('./content-v1');
    const shortcuts = WELCOME_FOLDERS_V1[0]?.notes[1]?.markdown ?? '';
    expect(shortcuts).toContain('Ctrl+Shift+N');
    expect(shortcuts).not.toMatch(/Cmd|⌘|Option/);
  });
});
