/// <reference types="node" />
// A second account for end-to-end tests, run by Node beside the application: the front end's own service client
// against the stand-in, driven by one JSON request per line on standard input, each answered by one JSON line
// ({ ok, value } or { ok: false, error }) on standard output.
//
//   vite-node client/testing/peer-account.ts <origin> <ca-file>

import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

import type { RunningService } from '../../../test-service/src/service';
import { parsePublicShareUrl } from '..';
import { signUpAndIn, TEST_PASSWORD, testClient } from './accounts';

const [origin, caFile] = process.argv.slice(2);
if (origin === undefined || caFile === undefined) throw new Error('usage: peer-account <origin> <ca-file>');
const service = { origin, caCertificate: readFileSync(caFile, 'utf8') } as RunningService;
const client = testClient(service);

const FOLDER = { type: 'folder', schema: 'qm.folder.v1' };
const NOTE = { type: 'plain_text', schema: 'qm.plaintext.v1' };
const TODO = { type: 'todo', schema: 'qm.todo.v1' };
const GALLERY = { type: 'gallery', schema: 'qm.gallery.v1' };

type GalleryFile = { readonly path: string; readonly name: string; readonly type: string };

type Request = { readonly op: string; readonly [key: string]: unknown };
const text = (request: Request, key: string) => String(request[key]);

async function run(request: Request): Promise<unknown> {
  switch (request.op) {
    case 'register':
      return signUpAndIn(client, text(request, 'username'));
    case 'signIn':
      // An account made elsewhere (by the application under test), read from beside it.
      await client.auth.login(text(request, 'username'), TEST_PASSWORD);
      return text(request, 'username');
    case 'createFolder': {
      const folder = await client.nodes.create({ label: text(request, 'label'), metadata: FOLDER, parentNodeId: null });
      const notes = (request['notes'] as string[] | undefined) ?? [];
      for (const label of notes)
        await client.nodes.create({ label, metadata: NOTE, content: { text: label }, parentNodeId: folder.nodeId });
      return folder.nodeId;
    }
    case 'createTodo': {
      // A to-do list at the top of the tree, its tasks numbered from 1 in the order given.
      const titles = (request['tasks'] as string[] | undefined) ?? [];
      const tasks = titles.map((title, index) => ({
        id: `task-${index + 1}`,
        number: index + 1,
        text: title,
        completed: false,
      }));
      const list = await client.nodes.create({
        label: text(request, 'label'),
        metadata: TODO,
        content: { tasks },
        parentNodeId: null,
      });
      return list.nodeId;
    }
    case 'createGallery': {
      // A gallery at the top of the tree holding these files (read from disk here), uploaded as the
      // application's gallery uploads them, in the order given.
      const files = (request['files'] as GalleryFile[] | undefined) ?? [];
      const gallery = await client.nodes.create({
        label: text(request, 'label'),
        metadata: GALLERY,
        content: { items: [], viewMode: 'grid' },
        parentNodeId: null,
      });
      const attachments = [];
      for (const file of files) {
        const data = new Uint8Array(readFileSync(file.path));
        const record = await client.attachments.uploadAttachment(gallery.nodeId, {
          name: file.name,
          type: file.type,
          data,
        });
        data.fill(0);
        attachments.push(record);
      }
      const uploadedAt = new Date().toISOString();
      const items = attachments.map((record) => ({ attachmentId: record.attachmentId, uploadedAt }));
      await client.nodes.update(gallery.nodeId, { content: { items, viewMode: 'grid' } });
      return {
        nodeId: gallery.nodeId,
        attachments: attachments.map((record) => ({
          attachmentId: record.attachmentId,
          encryptionVersion: record.encryptionVersion,
          chunkSize: record.chunkSize,
        })),
      };
    }
    case 'share':
      return (await client.shares.shareNode(text(request, 'nodeId'), text(request, 'username'), 'view')).shareId;
    case 'pending': {
      const pending = await client.shares.getPendingShares();
      const opened = [];
      for (const share of pending) opened.push(await client.shares.decryptPendingShare(share));
      return opened.map((share) => ({ shareId: share.shareId, label: share.label, sharer: share.sharerUsername }));
    }
    case 'accept':
      return client.shares.acceptShare(text(request, 'shareId'));
    case 'tree':
      return (await client.nodes.getTree()).map((node) => ({
        id: node.nodeId,
        parent: node.parentNodeId,
        label: node.label,
        position: node.position,
      }));
    case 'openPublicLink': {
      // A visitor of the link: a client without an account, holding the address and the password.
      const visitor = testClient(service);
      const link = parsePublicShareUrl(text(request, 'url'));
      if (link === null) throw new Error('not a public link');
      const info = await visitor.publicShares.getPublicShareInfo(link.publicShareId);
      await visitor.publicShares.accessPublicShare(link.publicShareId, link.secret);
      const tree = await visitor.publicShares.getDecryptedTree({
        publicShareId: link.publicShareId,
        secret: link.secret,
        ...(info.pwdKdfSalt !== null ? { pwdKdfSalt: info.pwdKdfSalt } : {}),
        ...(request['password'] !== undefined ? { password: text(request, 'password') } : {}),
      });
      return { requiresPassword: info.requiresPassword, expiresAt: info.expiresAt, labels: tree.map((n) => n.label) };
    }
    default:
      throw new Error(`unknown request ${request.op}`);
  }
}

const lines = createInterface({ input: process.stdin });
// One request at a time, in order.
let queue = Promise.resolve();
lines.on('line', (line) => {
  queue = queue.then(async () => {
    let answer: unknown;
    try {
      answer = { ok: true, value: (await run(JSON.parse(line) as Request)) ?? null };
    } catch (error: unknown) {
      answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
    process.stdout.write(`${JSON.stringify(answer)}\n`);
  });
});
lines.on('close', () => void queue.then(() => process.exit(0)));
