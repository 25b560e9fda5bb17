// Eight attachment downloads at once in the real application, against eight curl processes fetching the same sealed
// bytes from the stand-in at once. The application signs up in its page and uploads eight files of random bytes
// into one note; each round the page's client downloads all eight in parallel (through the host's HTTP bridge, with
// decryption) until it holds every file, and eight curl processes fetch the same eight objects over the same TLS,
// trusting the same authority, with a session cookie of the same account. The sides take turns going first. Prints
// min / median / max of the wall time of each side and the ratio of the medians (goal: at most 1.0).
//
// Needs a display and a session bus; from the repository's root, after building the application and the stand-in:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/parallel_downloads_bench.mjs \
//     [--mib 16] [--rounds 5]
// QM_APP names the executable (default build/test/src/quillmark), QM_STANDIN the stand-in (test-service/dist).

import { execFile, execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/src/quillmark');
process.env.QM_STANDIN ??= join(root, 'test-service/dist/src/main.js');
const { openApp } = await import('../tests/e2e/harness.mjs');
const { spread, fixed, accountHelper, machineLoad } = await import('./bench_common.mjs');

const FILES = 8;
const { values } = parseArgs({
  options: { mib: { type: 'string', default: '16' }, rounds: { type: 'string', default: '5' } },
});
const fileBytes = Number(values.mib) * 1024 * 1024;
const rounds = Number(values.rounds);
if (!(fileBytes >= 1024 * 1024) || !Number.isInteger(rounds) || rounds < 1) {
  console.error('usage: parallel_downloads_bench.mjs [--mib <at least 1>] [--rounds <at least 1>]');
  process.exit(2);
}
const MIB = 1024 * 1024;

function curlOnce(url, cookie, caFile) {
  return new Promise((resolvePromise, reject) => {
    execFile(
      'curl',
      ['-sS', '--fail', '--cacert', caFile, '-H', `Cookie: ${cookie}`, '-o', '/dev/null', '-w', '%{size_download}', url],
      (error, stdout, stderr) => (error ? reject(new Error(`curl: ${stderr || error.message}`)) : resolvePromise(Number(stdout))),
    );
  });
}

const app = await openApp({ test: 'parallel-downloads-bench' });
try {
  await app.send('POST', '/timeouts', { script: 900_000 });
  const username = `bench${Date.now()}`;
  const { nodeId, attachments } = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const [name, size, files] = args;
     await client.auth.register(name, 'correct horse battery staple', { email: name + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(name, 'correct horse battery staple');
     const node = await client.nodes.create({ label: 'Eight files', metadata: { type: 'rich_text', schema: 'qm.richtext.v3' },
       content: { text: '<p>files</p>', encrypted: true } });
     const attachments = [];
     for (let index = 0; index < files; index += 1) {
       const data = new Uint8Array(size);
       for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
       const record = await client.attachments.uploadAttachment(node.nodeId,
         { name: 'file' + index + '.bin', type: 'application/octet-stream', data });
       attachments.push(record.attachmentId);
     }
     return { nodeId: node.nodeId, attachments };`,
    [username, fileBytes, FILES],
  );
  const { cookie } = await accountHelper(app.service, 'cookie', username);
  const urls = attachments.map((id) => `${app.service.origin}/api/nodes/${nodeId}/attachments/${id}/download`);
  const sealedBytes = await Promise.all(urls.map((url) => curlOnce(url, cookie, app.service.caFile)));
  const curlVersion = execFileSync('curl', ['--version'], { encoding: 'utf8' }).split('\n')[0];
  console.log(`${FILES} files of ${values.mib} MiB (sealed ${fixed(sealedBytes[0] / MIB, 2)} MiB each); ${rounds} rounds; ${machineLoad()}`);
  console.log(curlVersion);

  const inApp = async () => {
    const started = performance.now();
    const sizes = await app.runAsync(
      `const client = window.__quillmarkAutomation.getQuillmarkClient();
       const records = await client.attachments.listAttachments(args[0]);
       const blobs = await Promise.all(records.map((record) => client.attachments.downloadAttachmentWithRecord(args[0], record)));
       return blobs.map((blob) => blob.size);`,
      [nodeId],
    );
    const ms = performance.now() - started;
    if (sizes.length !== FILES || sizes.some((size) => size !== fileBytes)) throw new Error(`the page downloaded ${sizes.join(', ')} bytes`);
    return ms;
  };
  const withCurl = async () => {
    const started = performance.now();
    const sizes = await Promise.all(urls.map((url) => curlOnce(url, cookie, app.service.caFile)));
    const ms = performance.now() - started;
    if (sizes.some((size, index) => size !== sealedBytes[index])) throw new Error(`curl fetched ${sizes.join(', ')} bytes`);
    return ms;
  };

  // One round of each warms caches and connections; it is not counted.
  await inApp();
  await withCurl();
  const appTimes = [];
  const curlTimes = [];
  for (let round = 0; round < rounds; round += 1) {
    if (round % 2 === 0) {
      appTimes.push(await inApp());
      curlTimes.push(await withCurl());
    } else {
      curlTimes.push(await withCurl());
      appTimes.push(await inApp());
    }
    console.log(`round ${round + 1}: application ${fixed(appTimes.at(-1), 0)} ms, curl ${fixed(curlTimes.at(-1), 0)} ms`);
  }
  const a = spread(appTimes);
  const c = spread(curlTimes);
  const totalMib = (FILES * fileBytes) / MIB;
  console.log(`ms min / median / max       application ${fixed(a.min, 0)} / ${fixed(a.median, 0)} / ${fixed(a.max, 0)}` +
    `   curl x${FILES} ${fixed(c.min, 0)} / ${fixed(c.median, 0)} / ${fixed(c.max, 0)}`);
  console.log(`MiB/s at the median          application ${fixed(totalMib / (a.median / 1000))}   curl x${FILES} ${fixed(totalMib / (c.median / 1000))}`);
  console.log(`application / curl (medians): ${fixed(a.median / c.median, 2)} (goal at most 1.0); ` +
    `min ${fixed(a.min / c.min, 2)}, max ${fixed(a.max / c.max, 2)}`);
  console.log(machineLoad());
} finally {
  await app.close();
}
