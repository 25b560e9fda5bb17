// An account of the stand-in service reached from Node with the front end's own service client, for the benchmarks
// that run the real application: one JSON line on standard output.
//   fill <username> <nodes>  registers the account and fills it with that many nodes (a folder per 50 of them, notes
//                            of about 2 KB of words), as the sync benchmark does; answers { username, nodes }
//   cookie <username>        signs the account in once more and answers { cookie }: the Cookie header of that session
//                            for the service's API, so that a program outside the project (curl) can fetch as the
//                            account does
// Run from web/ (it imports the client's test helpers read-only):
//   node_modules/.bin/vite-node ../bench/standin_account.mjs <origin> <ca-file> fill|cookie <username> [nodes]

import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { signUpAndIn, TEST_PASSWORD, testClient } from '../web/client/testing/accounts';
import { CookieJar } from '../web/client/testing/cookie-jar';
import { FOLDER_METADATA, NOTE_METADATA } from '../web/offline/testing/sync-setup';

const [origin, caFile, operation, username, count] = process.argv.slice(2);
if (!origin || !caFile || !username || !['fill', 'cookie'].includes(operation)) {
  console.error('usage: standin_account.mjs <origin> <ca-file> fill|cookie <username> [nodes]');
  process.exit(2);
}
const service = { origin, caCertificate: readFileSync(caFile, 'utf8') };
const jar = new CookieJar();
const client = testClient(service, { jar });

const FOLDER_SHARE = 50;
const CREATE_CONCURRENCY = 32;
const WORDS = ['meeting', 'garden', 'invoice', 'travel', 'recipe', 'project', 'notes', 'budget', 'ideas', 'reading'];
let seed = 0x1234567;
function random() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 0x1_0000_0000;
}
const words = (length) => Array.from({ length }, () => WORDS[Math.floor(random() * WORDS.length)]).join(' ');

async function inParallel(items, limit, work) {
  let next = 0;
  await Promise.all(
    Array.from({ length: limit }, async () => {
      while (next < items.length) {
        const item = items[next];
        next += 1;
        await work(item);
      }
    }),
  );
}

async function fill(nodes) {
  await signUpAndIn(client, username);
  const folderCount = Math.max(1, Math.floor(nodes / FOLDER_SHARE));
  const folders = [];
  for (let i = 0; i < folderCount; i += 1) {
    // A quarter of the folders sit inside another one.
    const parentNodeId = i % 4 === 3 && folders.length > 0 ? folders[Math.floor(random() * folders.length)] : null;
    const folder = await client.nodes.create({ nodeId: randomUUID(), label: `Folder ${i} ${words(2)}`, metadata: FOLDER_METADATA, parentNodeId });
    folders.push(folder.nodeId);
  }
  const notes = Array.from({ length: nodes - folderCount }, (_, i) => i);
  await inParallel(notes, CREATE_CONCURRENCY, async (i) => {
    await client.nodes.create({
      nodeId: randomUUID(),
      label: `${words(3)} ${i}`,
      metadata: NOTE_METADATA,
      content: { text: words(300) },
      parentNodeId: folders[i % folders.length],
    });
  });
  await client.auth.logout();
  return { username, nodes };
}

async function cookie() {
  await client.auth.login(username, TEST_PASSWORD);
  const header = jar.cookieHeader(new URL(`${origin}/api/nodes`));
  if (header === null) throw new Error('the sign-in left no cookie for the API');
  return { cookie: header };
}

const answer = operation === 'fill' ? await fill(Number(count ?? '10000')) : await cookie();
console.log(JSON.stringify(answer));
