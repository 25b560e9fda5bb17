// The page of the GUI test that moves a 32 MiB attachment up and down through the real web view: the real service
// client over the real command bridge and HTTP bridge, against the stand-in service the test started. It signs up,
// creates a note, attaches the file, reads it back, and reports each check to the test through its command.

import { createBridge, fetchTransport } from '../../shell';
import { bridgeHttpInvoke, createNativePlatform, desktopClientConfig, QuillmarkClient } from '..';

const SIZE = 32 * 1024 * 1024;

interface Check {
  readonly ok: boolean;
  readonly detail: string;
}

async function digest(bytes: Uint8Array): Promise<string> {
  const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  return Array.from(hash, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function run(): Promise<void> {
  const bridge = createBridge({ transport: fetchTransport, host: null });
  const results: Record<string, Check> = {};
  const check = (name: string, ok: boolean, detail = '') => {
    results[name] = { ok, detail };
  };
  const report = (suite: string) =>
    bridge.invokeShell('plugin:test|report' as never, { suite, origin: location.origin, results });
  try {
    const service = new URLSearchParams(location.search).get('service') ?? '';
    const client = new QuillmarkClient(
      desktopClientConfig(service),
      createNativePlatform({
        invokeHttp: bridgeHttpInvoke(bridge),
        invokeSessionResume: () => Promise.resolve(null),
        appVersion: () => Promise.resolve('gui-test'),
      }),
    );
    const username = `gui_${Date.now().toString(36)}`;
    await client.auth.register(username, 'correct horse battery staple', {});
    await client.auth.login(username, 'correct horse battery staple');
    const note = await client.nodes.create({
      label: 'Film',
      metadata: { type: 'rich_text', schema: 'qm.richtext.v3' },
    });

    const data = new Uint8Array(SIZE);
    for (let offset = 0; offset < SIZE; offset += 65_536)
      crypto.getRandomValues(data.subarray(offset, offset + 65_536));
    const sent = await digest(data);
    const started = performance.now();
    const record = await client.attachments.uploadAttachment(note.nodeId, {
      name: 'film.bin',
      type: 'video/mp4',
      data,
    });
    const uploaded = performance.now();
    check(
      'the attachment is sealed in chunks',
      record.encryptionVersion === 2 && record.chunkSize === 2_097_152,
      JSON.stringify(record),
    );
    const blob = await client.attachments.downloadAttachmentWithRecord(note.nodeId, record);
    const downloaded = performance.now();
    const back = new Uint8Array(await blob.arrayBuffer());
    check('32 MiB come back identical', back.length === SIZE && (await digest(back)) === sent, `${back.length} bytes`);
    check('the MIME type comes back', blob.type === 'video/mp4', blob.type);
    check('timings', true, `up ${Math.round(uploaded - started)} ms, down ${Math.round(downloaded - uploaded)} ms`);
  } catch (error: unknown) {
    check(
      'the suite ran to its end',
      false,
      error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : String(error),
    );
  }
  await report('attachments');
}

void run();
