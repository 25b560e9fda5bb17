// The host's peak resident size while the page downloads one large attachment from the stand-in service, against
// the file's size. The real application signs up in its page, uploads the file (random bytes) into a note, then
// downloads it several times; before each download the host's peak is reset (/proc/<pid>/clear_refs, which needs
// the process's owner or the superuser), so each round reports the download alone: the peak, its rise over the
// resident size before the download, and that rise as a multiple of the file's size (min / median / max).
//
// Needs a display and a session bus; from the repository's root, after building the application and the stand-in:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/attachment_download_memory.mjs \
//     [--mib 200] [--rounds 3]
// QM_APP names the executable (default build/test/src/quillmark), QM_STANDIN the stand-in (test-service/dist).

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/src/quillmark');
process.env.QM_STANDIN ??= join(root, 'test-service/dist/src/main.js');
const { openApp } = await import('../tests/e2e/harness.mjs');

const { values } = parseArgs({
  options: { mib: { type: 'string', default: '200' }, rounds: { type: 'string', default: '3' } },
});
const fileBytes = Number(values.mib) * 1024 * 1024;
const rounds = Number(values.rounds);
if (!(fileBytes >= 1024 * 1024) || !Number.isInteger(rounds) || rounds < 1) {
  console.error('usage: attachment_download_memory.mjs [--mib <at least 1>] [--rounds <at least 1>]');
  process.exit(2);
}

const MIB = 1024 * 1024;
const statusKib = (pid, field) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]);
};
const spread = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const fixed = (value, digits = 1) => value.toFixed(digits);

const app = await openApp({ test: 'attachment-download-memory' });
try {
  // A large upload or download on a busy machine takes longer than the harness's script limit.
  await app.send('POST', '/timeouts', { script: 900_000 });
  const [host] = app.processes();
  if (host === undefined) throw new Error('no application process found');
  const nodeId = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const name = 'bench' + Date.now();
     await client.auth.register(name, 'correct horse battery staple', { email: name + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(name, 'correct horse battery staple');
     const node = await client.nodes.create({ label: 'Large file', metadata: { type: 'rich_text', schema: 'qm.richtext.v3' },
       content: { text: '<p>large</p>', encrypted: true } });
     const data = new Uint8Array(args[0]);
     for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
     try {
       await client.attachments.uploadAttachment(node.nodeId, { name: 'large.bin', type: 'application/octet-stream', data });
     } catch (error) {
       throw 'the upload failed: ' + error.name + ': ' + error.message + ' ' + JSON.stringify(error.details ?? error.response ?? null);
     }
     return node.nodeId;`,
    [fileBytes],
  );
  console.log(`file: ${fixed(fileBytes / MIB, 0)} MiB; host pid ${host}; ${rounds} download(s)`);
  console.log(`host peak through sign-up and upload: ${fixed(statusKib(host, 'VmHWM') / 1024)} MiB`);

  const peaks = [];
  const rises = [];
  for (let round = 1; round <= rounds; round += 1) {
    writeFileSync(`/proc/${host}/clear_refs`, '5');
    const before = statusKib(host, 'VmRSS');
    const started = Date.now();
    const size = await app.runAsync(
      `const client = window.__quillmarkAutomation.getQuillmarkClient();
       const [record] = await client.attachments.listAttachments(args[0]);
       const blob = await client.attachments.downloadAttachmentWithRecord(args[0], record);
       return blob.size;`,
      [nodeId],
    );
    const seconds = (Date.now() - started) / 1000;
    if (size !== fileBytes) throw new Error(`downloaded ${size} bytes, expected ${fileBytes}`);
    const peak = statusKib(host, 'VmHWM');
    peaks.push(peak / 1024);
    rises.push((peak - before) / 1024);
    console.log(
      `round ${round}: ${fixed(seconds)} s, host resident ${fixed(before / 1024)} MiB before, peak ${fixed(peak / 1024)} MiB,` +
        ` rise ${fixed((peak - before) / 1024)} MiB = ${fixed(((peak - before) * 1024) / fileBytes, 2)}x the file`,
    );
  }
  const peak = spread(peaks);
  const rise = spread(rises);
  const ratio = (mib) => fixed((mib * MIB) / fileBytes, 2);
  console.log(`host peak MiB min/median/max: ${fixed(peak.min)} / ${fixed(peak.median)} / ${fixed(peak.max)}`);
  console.log(`host rise over the file (x) min/median/max: ${ratio(rise.min)} / ${ratio(rise.median)} / ${ratio(rise.max)}`);
} finally {
  await app.close();
}
