/// <reference types="node" />
// Gallery benchmark on a real vault (the native harness): a gallery of 300 items whose previews are all cached.
// Times the gallery's own opening pass (previews read in groups of 8, then the node's cached attachment list) until
// every preview is there, against the same thumbnail rows read in one query through the harness. Prints medians
// and their ratio; never fails on speed.
//
// Run from web/ after building qm_vault_harness:
//   QM_VAULT_HARNESS=<build dir>/src/qm_vault_harness npx vite-node ../bench/gallery_bench.ts [items] [rounds]

import { performance } from 'node:perf_hooks';

import { createGalleryController, type GalleryClient } from '../web/content/gallery/gallery-controller';
import type { GalleryItem } from '../web/content/formats/node-formats';
import { NativeVault } from '../web/offline/native-vault';
import { OfflineRepository, type RepositoryClient } from '../web/offline/repository';
import { defaultRuntime } from '../web/offline/runtime';
import { SyncEngine } from '../web/offline/sync-engine';
import { syncMerges } from '../web/offline/sync-merges';
import { decodeRows, encodeSqlValues } from '../web/offline/values';
import { startVaultHarness } from '../web/offline/testing/vault-harness';

const ITEMS = Number(process.argv[2] ?? '300');
const ROUNDS = Number(process.argv[3] ?? '9');
const USER = 'bench-user';
const GALLERY_ID = '00000000-0000-4000-8000-0000000000aa';
// A preview of the size the gallery stores: a JPEG-sized blob of 60 KB.
const PREVIEW_BYTES = 60 * 1024;

const OFFLINE_CLIENT = {
  isAuthenticated: () => false,
  getSession: () => null,
  nodes: {},
  attachments: {},
} as unknown as RepositoryClient;

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

function attachmentId(index: number, preview: boolean): string {
  return `00000000-0000-4000-${preview ? '9' : '8'}000-${String(index).padStart(12, '0')}`;
}

function jpegLike(seed: number): Uint8Array {
  const bytes = new Uint8Array(PREVIEW_BYTES);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  bytes.set([0xff, 0xd8, 0xff, 0xe0], 0);
  bytes.set([0xff, 0xd9], bytes.length - 2);
  return bytes;
}

async function main(): Promise<void> {
  const harness = await startVaultHarness();
  try {
    const vault = new NativeVault(harness.api, { merges: syncMerges });
    const store = await vault.open();
    await store.setMeta({ userId: USER });
    const repository = new OfflineRepository(store, OFFLINE_CLIENT, new SyncEngine(store, OFFLINE_CLIENT, defaultRuntime), defaultRuntime);
    const items: GalleryItem[] = [];
    const now = new Date().toISOString();
    for (let index = 0; index < ITEMS; index += 1) {
      items.push({ attachmentId: attachmentId(index, false), thumbnailAttachmentId: attachmentId(index, true), uploadedAt: now });
      await repository.putGalleryThumbnail({
        attachmentId: attachmentId(index, true),
        nodeId: GALLERY_ID,
        mediaKind: index % 10 === 0 ? 'video' : 'image',
        mimeType: 'image/jpeg',
        bytes: jpegLike(index),
        cachedAt: now,
        lastAccessedAt: now,
      });
    }
    const content = { items, viewMode: 'grid', sortBy: 'manual', sortDirection: 'asc' };
    await repository.create({ nodeId: GALLERY_ID, label: 'Big gallery', metadata: { type: 'gallery', schema: 'qm.gallery.v1' }, content });

    const viewPass: number[] = [];
    const oneQuery: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      let start = performance.now();
      const rows = decodeRows(
        await harness.request('query', {
          sql: 'SELECT attachment_id, media_kind, mime_type, bytes FROM gallery_thumbnail_cache WHERE node_id = ?',
          values: encodeSqlValues([GALLERY_ID]),
        }),
      );
      oneQuery.push(performance.now() - start);
      if (rows.length !== ITEMS) throw new Error(`the query read ${rows.length} rows`);

      const gallery = createGalleryController({
        nodeId: GALLERY_ID,
        content,
        client: () => null as GalleryClient | null,
        repository,
        signedIn: () => false,
        mayChange: () => false,
        media: {
          isVideoFile: () => false,
          fixVideoFileType: (file) => file,
          prepareVideoFile: async (file) => file,
          createVideoPoster: async () => new Blob(),
          createImageThumbnail: async () => new Blob(),
        },
        saveFile: () => undefined,
        translate: (key) => key,
        createObjectUrl: () => 'blob:bench',
        revokeObjectUrl: () => undefined,
      });
      start = performance.now();
      await gallery.start();
      viewPass.push(performance.now() - start);
      const shown = gallery.store.getSnapshot().pictures.size;
      gallery.dispose();
      if (shown !== ITEMS) throw new Error(`the gallery showed ${shown} previews of ${ITEMS}`);
    }
    const view = median(viewPass);
    const query = median(oneQuery);
    console.log(`gallery of ${ITEMS} items with cached previews of ${PREVIEW_BYTES / 1024} KB, ${ROUNDS} rounds (medians)`);
    console.log(`  gallery opening pass (groups of 8): ${view.toFixed(1)} ms`);
    console.log(`  one query of the same rows:          ${query.toFixed(1)} ms`);
    console.log(`  ratio view / one query:              ${(view / query).toFixed(2)}`);
    await vault.discard();
  } finally {
    await harness.stop();
  }
}

void main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
