/// <reference types="node" />
// Attachment benchmark of the service client: a 64 MiB file sealed in chunks, uploaded, downloaded and opened by
// the client against the stand-in service over HTTPS, each direction timed against a plain HTTPS transfer of the
// same bytes through the same service routes with nothing sealed. The ratios are the client's own cost: the
// encryption, the multipart body and the copies. Prints figures; never passes or fails.
//
// Run from web/:
//   npx vite-node ../bench/attachments_bench.ts

import { randomBytes, randomUUID } from 'node:crypto';
import { performance } from 'node:perf_hooks';

import { buildMultipartBody } from '../web/client/platform/multipart';
import { signUpAndIn, testClient } from '../web/client/testing/accounts';
import { startStandIn } from '../web/client/testing/stand-in';

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

/** The fields of an upload, ciphertext-shaped: the service checks their form, never their content. */
function plainFields(attachmentId: string): Record<string, string> {
  const hex = (bytes: number) => randomBytes(bytes).toString('hex');
  return {
    attachment_id: attachmentId,
    filename_encrypted: hex(24),
    filename_iv: hex(12),
    mime_type_encrypted: hex(40),
    mime_type_iv: hex(12),
    size_encrypted: hex(24),
    size_iv: hex(12),
    content_iv: hex(12),
  };
}

async function main(): Promise<void> {
  const standIn = await startStandIn();
  try {
    const client = testClient(standIn.service);
    await signUpAndIn(client);
    const node = await client.nodes.create({
      label: 'Bench',
      metadata: { type: 'rich_text', schema: 'qm.richtext.v3' },
    });
    const base = `${standIn.service.origin}/api/nodes/${node.nodeId}/attachments`;
    const data = new Uint8Array(randomBytes(SIZE));
    const timings = { up: [] as number[], down: [] as number[], plainUp: [] as number[], plainDown: [] as number[] };

    for (let round = 0; round < ROUNDS; round += 1) {
      let start = performance.now();
      const record = await client.attachments.uploadAttachment(node.nodeId, { name: 'bench.bin', data });
      timings.up.push(performance.now() - start);
      start = performance.now();
      await (await client.attachments.downloadAttachmentWithRecord(node.nodeId, record)).arrayBuffer();
      timings.down.push(performance.now() - start);

      // The same bytes over the same road (platform http, session cookie, service route), nothing sealed.
      const id = randomUUID();
      const boundary = `----bench-${id}`;
      start = performance.now();
      const body = await buildMultipartBody(boundary, plainFields(id), { field: 'file', data, filename: `${id}.enc` });
      const posted = await client.platform.http(`${base}/upload`, {
        method: 'POST',
        headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` },
        body,
        credentials: 'include',
      });
      if (posted.status !== 201) throw new Error(`plain upload answered ${posted.status}: ${await posted.text()}`);
      await posted.text();
      timings.plainUp.push(performance.now() - start);
      start = performance.now();
      const got = await client.platform.http(`${base}/${id}/download`, {
        method: 'GET',
        headers: {},
        credentials: 'include',
      });
      if ((await got.arrayBuffer()).byteLength !== SIZE) throw new Error('the plain download came back short');
      timings.plainDown.push(performance.now() - start);
    }

    const row = (name: string, sealed: readonly number[], plain: readonly number[]) => {
      const [a, b] = [median(sealed), median(plain)];
      console.log(
        `${name.padEnd(9)} client ${a.toFixed(0).padStart(6)} ms   plain HTTPS ${b.toFixed(0).padStart(6)} ms   ratio ${(a / b).toFixed(2)}`,
      );
    };
    console.log(`attachments of 64 MiB, median of ${ROUNDS} rounds`);
    row('upload', timings.up, timings.plainUp);
    row('download', timings.down, timings.plainDown);
    row(
      'both',
      timings.up.map((t, i) => t + (timings.down[i] ?? 0)),
      timings.plainUp.map((t, i) => t + (timings.plainDown[i] ?? 0)),
    );
  } finally {
    await standIn.stop();
  }
}

void main();
