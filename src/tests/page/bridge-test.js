import { call, listen, report, sleep, unlisten } from './util.js';

// Each suite checks what the host must do and reports every check, passed or not, by name.
const results = {};
function check(name, ok, detail = '') {
  results[name] = { ok: Boolean(ok), detail: typeof detail === 'string' ? detail : JSON.stringify(detail) };
}

// Quotes, a closing script tag, a line separator, a template placeholder and a backtick: what splicing into script
// text would break on.
const TRICKY = 'it\'s "x" \\ </script> \u2028 ${x} ` ü';

async function expectRefusal(name, command, args, text, options = {}) {
  const answer = await call(command, args, options);
  check(name, answer.status === 400 && answer.body === text, answer);
}

async function bridgeSuite() {
  // A script navigation away from the app is refused: were it carried out, this page and its report would be gone.
  location.href = 'https://example.invalid/elsewhere';
  check('no new window opens', window.open('https://example.invalid/popup') === null);

  check('module scripts run, imports included', typeof call === 'function');
  const violation = new Promise((resolve) =>
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }),
  );
  let refused = false;
  try {
    await fetch('http://127.0.0.1:9/');
  } catch {
    refused = true;
  }
  const directive = await Promise.race([violation, sleep(3000).then(() => 'no violation reported')]);
  check('a fetch to another origin is refused by the policy', refused && directive.startsWith('connect-src'), directive);

  const echo = await call('plugin:test|echo', { text: TRICKY, list: [1, 2] });
  check('a command round-trips with a JSON result', echo.status === 200 && echo.type === 'application/json' &&
    echo.body.args.text === TRICKY && echo.body.window === 'main', echo);
  const empty = await call('plugin:test|echo');
  check('a call without arguments sends an empty object', JSON.stringify(empty.body.args) === '{}', empty);
  await expectRefusal('a rejection arrives as the command\'s string', 'plugin:test|reject', { text: TRICKY }, TRICKY);
  const app = await call('update_check_restart');
  check('an application command answers null', app.status === 200 && app.body === null, app);
  const later = await call('plugin:test|echo_async', { n: 7 });
  check('an asynchronous command answers from the pool', later.status === 200 && later.body.args.n === 7 &&
    later.body.ran_on_main_thread === false, later);

  const bytes = new Uint8Array(256).map((_, i) => i);
  const raw = await call('plugin:test|raw_echo', {}, { raw: bytes, headers: { 'qm-test-tag': 'tag-1' } });
  const expected = [...new TextEncoder().encode('tag-1|'), ...[...bytes].reverse()];
  check('a raw body carries its bytes and headers both ways', raw.status === 200 &&
    raw.type === 'application/octet-stream' && raw.body.length === expected.length &&
    raw.body.every((b, i) => b === expected[i]), { type: raw.type, length: raw.body.length });

  await expectRefusal('an unknown name is refused by the table', 'vault_nuke', {}, 'Command vault_nuke not allowed by ACL');
  await expectRefusal('a command of another window is refused', 'quick_note_set_pending', { pending: true },
    'Command quick_note_set_pending not allowed by ACL');
  await expectRefusal('the main window may not hide itself', 'plugin:window|hide', {},
    'Command plugin:window|hide not allowed by ACL');
  await expectRefusal('a granted name that nothing serves is not found', 'plugin:test|unserved', {},
    'Command plugin:test|unserved not found');
  const size = await call('plugin:window|inner_size');
  check('the window reports its size in physical pixels', size.body.width === 440 && size.body.height === 580, size);
  const version = await call('plugin:app|version');
  check('the application reports its version', version.body === '0.9.1', version);

  const seen = [];
  const first = await listen('test-event', (event, payload) => seen.push(['first', event, payload]));
  await listen('test-event-2', (event, payload) => seen.push(['second', event, payload]));
  await listen('targeted', (event, payload) => seen.push(['targeted', event, payload]), 'quick-note');
  await call('plugin:test|emit', { event: 'test-event', payload: { text: TRICKY } });
  await call('plugin:test|emit', { event: 'targeted', payload: 'for main only', target: 'main' });
  await unlisten('test-event', first);
  await call('plugin:test|emit', { event: 'test-event', payload: 'after unsubscribe' });
  await call('plugin:test|emit', { event: 'test-event-2', payload: 'last' });
  for (let i = 0; i < 100 && !seen.some(([who]) => who === 'second'); i += 1) await sleep(20);
  check('an event reaches its listener with the payload intact', seen[0]?.[0] === 'first' && seen[0]?.[2]?.text === TRICKY, seen);
  check('an event stops after unsubscribe', seen.filter(([who]) => who === 'first').length === 1, seen);
  check('a listener set on another window misses events for this one', !seen.some(([who]) => who === 'targeted'), seen);
  check('events arrive in the order sent', seen.length === 2 && seen[1]?.[0] === 'second', seen);

  await report('bridge', results);
}

async function quickNoteSuite() {
  await expectRefusal('a test command is refused', 'plugin:test|echo', {}, 'Command plugin:test|echo not allowed by ACL');
  await expectRefusal('the vault is refused', 'vault_open', {}, 'Command vault_open not allowed by ACL');
  await expectRefusal('layout queries are refused', 'plugin:window|inner_size', {},
    'Command plugin:window|inner_size not allowed by ACL');
  const listening = await call('plugin:event|listen', { event: 'quick-note-shown', target: null });
  check('it may listen to events', listening.status === 200 && typeof listening.body === 'number', listening);
  await report('quick-note', results);
}

async function holdSuite() {
  await listen('test-event', () => undefined);
  await call('plugin:test|hold'); // answered only after this page is gone
}

async function afterReloadSuite() {
  const echo = await call('plugin:test|echo', { after: 'reload' });
  check('the new page is served', echo.status === 200, echo);
  await report('after-reload', results);
}

function sameBytes(a, b) {
  return a instanceof Uint8Array && a.length === b.length && a.every((byte, i) => byte === b[i]);
}

// Media as the front end stores it: a raw body out, bytes back. Both ends of the byte range, and zeros, must survive.
async function vaultSuite() {
  const opened = await call('vault_open');
  check('the vault opens with a handle', opened.status === 200 && typeof opened.body === 'string' && opened.body !== '',
    opened);
  const handle = opened.body;
  const media = new Uint8Array(6000).map((_, i) => (i * 131 + (i >> 8)) % 256);
  media.set([0x00, 0xff, 0x00, 0x00, 0xff, 0x0d, 0x0a, 0x1a], 0);
  const write = (id, bytes) =>
    call('vault_media_write', {}, { raw: bytes, headers: { 'qm-vault-handle': handle, 'qm-attachment-id': id } });
  const read = (id) => call('vault_media_read', { handle, attachmentId: id });

  const written = await write('attachment-1', media);
  check('a raw media write is answered null', written.status === 200 && written.body === null, written);
  const back = await read('attachment-1');
  check('the media reads back byte for byte', back.status === 200 && back.type === 'application/octet-stream' &&
    sameBytes(back.body, media), { type: back.type, length: back.body?.length });

  const shorter = media.slice(100, 1124);
  await write('attachment-1', shorter);
  const replaced = await read('attachment-1');
  check('a second write replaces the item whole', sameBytes(replaced.body, shorter), { length: replaced.body?.length });

  await expectRefusal('a write without an attachment id is refused', 'vault_media_write', {}, 'INVALID_VALUE',
    { raw: media, headers: { 'qm-vault-handle': handle } });
  await expectRefusal('a write without a handle is refused', 'vault_media_write', {}, 'INVALID_VALUE',
    { raw: media, headers: { 'qm-attachment-id': 'attachment-2' } });
  // A JSON body is not media, however its headers look.
  await expectRefusal('a write with a JSON body is refused', 'vault_media_write', { bytes: [1, 2, 3] }, 'INVALID_VALUE',
    { headers: { 'qm-vault-handle': handle, 'qm-attachment-id': 'attachment-2' } });

  const absent = await read('attachment-2');
  check('an absent item reads as an empty body, not null', absent.status === 200 &&
    absent.type === 'application/octet-stream' && absent.body.length === 0, absent);
  await report('vault', results);
}

// One exchange as the front end's fetch makes it: the request record, the head, then the body chunk by chunk, each
// chunk ending in a marker byte (1 on the last answer, which carries no data).
async function bridgeFetch(url, { method = 'GET', headers = [], data = null } = {}) {
  const created = await call('plugin:http|fetch', { clientConfig: { method, url, headers, data } });
  if (created.status !== 200) return { refused: created.body };
  const head = await call('plugin:http|fetch_send', { rid: created.body });
  if (head.status !== 200) return { failed: head.body };
  const chunks = [];
  for (;;) {
    const chunk = await call('plugin:http|fetch_read_body', { rid: head.body.rid });
    if (chunk.status !== 200 || chunk.type !== 'application/octet-stream' || chunk.body.length === 0)
      return { head: head.body, bodyFailed: chunk };
    if (chunk.body[chunk.body.length - 1] === 1) break;
    chunks.push(chunk.body.slice(0, -1));
  }
  const body = new Uint8Array(chunks.reduce((total, chunk) => total + chunk.length, 0));
  chunks.reduce((offset, chunk) => (body.set(chunk, offset), offset + chunk.length), 0);
  return { head: head.body, body };
}

const headerValues = (head, name) => (head?.headers ?? []).filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);

// The host's HTTP bridge against the loopback service the test set as its scope (query "service"); "outside" is
// the same server's plain-HTTP port, outside that scope.
async function httpSuite() {
  const params = new URLSearchParams(location.search);
  const service = params.get('service');
  const outside = params.get('outside');

  const sent = new Uint8Array(300).map((_, i) => 255 - (i % 256));
  const headerText = TRICKY.replace(/[^\x20-\x7e]/g, '?'); // a header value is visible ASCII
  const echo = await bridgeFetch(`${service}/echo?q=a%20b`,
    { method: 'POST', headers: [['x-test', headerText]], data: [...sent] });
  check('a request in scope is answered with its status and headers', echo.head?.status === 200 &&
    headerValues(echo.head, 'content-type')[0] === 'application/json' && echo.head?.url?.startsWith(`${service}/echo?`),
    echo);
  const seen = echo.body ? JSON.parse(new TextDecoder().decode(echo.body)) : {};
  const rawHeaders = seen.headers ?? []; // name, value, name, value...
  const sentHeader = rawHeaders.find((value, i) => i % 2 === 1 && rawHeaders[i - 1].toLowerCase() === 'x-test');
  check('the method, body and headers reach the service', seen.method === 'POST' &&
    seen.body === btoa(String.fromCharCode(...sent)) && sentHeader === headerText, seen);

  const repeated = await bridgeFetch(`${service}/headers`);
  check('repeated response headers keep their order', JSON.stringify(headerValues(repeated.head, 'x-a')) === '["1","3"]',
    repeated.head);
  const missing = await bridgeFetch(`${service}/no-such-page`);
  check('an error status arrives as a response with its body', missing.head?.status === 404 &&
    new TextDecoder().decode(missing.body) === 'not found', missing);

  const large = await bridgeFetch(`${service}/bytes?n=300000`);
  check('a body of many chunks arrives whole', large.body?.length === 300000 &&
    large.body.every((byte, i) => byte === i % 251), { length: large.body?.length, head: large.head });

  await bridgeFetch(`${service}/set-cookie?c=${encodeURIComponent('session=abc; Path=/; Secure; HttpOnly')}`);
  const withCookie = await bridgeFetch(`${service}/echo`);
  const cookieSeen = JSON.parse(new TextDecoder().decode(withCookie.body ?? new Uint8Array())).headers ?? [];
  check('a cookie the service set goes back with the next request',
    cookieSeen.some((v, i) => i % 2 === 0 && v.toLowerCase() === 'cookie' && cookieSeen[i + 1] === 'session=abc'),
    cookieSeen);

  // Refused by the request record itself, before anything connects: the test asks the server afterwards.
  for (const [name, base] of [['another scheme and port', outside], ['another host name', params.get('other_host')]]) {
    const url = `${base}/out-of-scope`;
    const created = await call('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } });
    if (created.status === 200) await call('plugin:http|fetch_cancel', { rid: created.body });
    check(`an address outside the scope is refused: ${name}`, created.status === 400 &&
      created.body === `url not allowed on the configured scope: ${url}`, created);
  }
  const unknown = await call('plugin:http|fetch_send', { rid: 999999 });
  check('an unknown request id is refused', unknown.status === 400 && unknown.body === 'The resource id 999999 is invalid.',
    unknown);
  await report('http', results);
}

// The media path: the host's answer to a ranged fetch of a video session's address, or 404 where this window may
// not read it. The session's plaintext byte j is j mod 251.
async function mediaSuite() {
  const params = new URLSearchParams(location.search);
  const address = `/__media/play/${params.get('token')}/video.webm`;
  const expected = Number(params.get('expect'));
  const answer = await fetch(address, { headers: { Range: 'bytes=1000-' } });
  const body = new Uint8Array(await answer.arrayBuffer());
  check('the status', answer.status === expected, `${answer.status}`);
  check('never cached', answer.headers.get('cache-control') === 'no-store', answer.headers.get('cache-control'));
  if (expected === 206) {
    check('the window', answer.headers.get('content-range') === 'bytes 1000-132071/132072' &&
      answer.headers.get('content-type') === 'video/webm', [...answer.headers].join(' '));
    check('exactly two chunks of plaintext', body.length === 131072 && body.every((b, i) => b === (1000 + i) % 251),
      `${body.length} bytes`);
    const unknown = await fetch('/__media/play/00000000-0000-4000-8000-000000000000/video.webm');
    check('an unknown token', unknown.status === 404, `${unknown.status}`);
    // The same address as a document: a frame aimed at it stays empty, so the video is never a page of its own.
    const frame = document.createElement('iframe');
    frame.src = address;
    document.body.append(frame);
    await sleep(400);
    let frameUrl = 'unreadable';
    try {
      frameUrl = frame.contentWindow.location.href;
    } catch {
      // a frame of another origin: it loaded something
    }
    check('a frame aimed at the media path stays empty', frameUrl === 'about:blank', frameUrl);
  } else {
    check('no bytes', body.length === 0, `${body.length} bytes`);
  }
  await report('media', results);
}

// Large and odd-sized bytes replies: each reaches the page whole and byte for byte, also several read at once. The
// host fills byte i of a reply with (i * 7 + (i >> 16) + seed) & 0xff.
function holdsPattern(bytes, size, seed) {
  if (bytes.length !== size) return false;
  for (let i = 0; i < size; i += 1) if (bytes[i] !== ((i * 7 + (i >> 16) + seed) & 0xff)) return false;
  return true;
}

// With `body=memory` the page asks for bodies as memory and the extension is loaded; with `body=scheme` it asks
// too, but the extension is not there and every body must come the usual way; without `body` it never asks.
async function largeSuite() {
  const asked = new URLSearchParams(location.search).get('body');
  const options = { memory: asked !== null };
  const byMemory = asked === 'memory';
  const size = 64 * 1024 * 1024;
  const one = await call('plugin:test|large', { size, seed: 0 }, options);
  check('a 64 MiB reply arrives whole, byte for byte', one.status === 200 &&
    one.type === 'application/octet-stream' && holdsPattern(one.body, size, 0), { status: one.status, length: one.body.length });
  const sizes = [0, 1, 8191, 8192, 8193, 65536 * 3 + 5, 256 * 1024 - 1, 256 * 1024, 3 * 1024 * 1024 + 1, 9 * 1024 * 1024 - 7];
  const many = await Promise.all(sizes.map((bytes, k) => call('plugin:test|large', { size: bytes, seed: k + 1 }, options)));
  check('replies read at once each hold their own bytes',
    many.every((answer, k) => answer.status === 200 && holdsPattern(answer.body, sizes[k], k + 1)),
    many.map((answer) => answer.body.length));
  if (asked !== null) {
    const text = 'ü'.repeat(200000);
    const echo = await call('plugin:test|echo', { text }, options);
    check('a large JSON reply arrives whole', echo.status === 200 && echo.body.args.text === text, echo.status);
    const answers = [[one, size], ...many.map((answer, k) => [answer, sizes[k]]), [echo, 400000]];
    check('bodies from 256 KiB on come as memory exactly when the extension is loaded',
      answers.every(([answer, bytes]) => (answer.token !== null) === (byMemory && bytes >= 256 * 1024)),
      answers.map(([answer, bytes]) => [bytes, answer.token !== null]));
    const refused = await call('vault_nuke', {}, options);
    check('a refused call is still refused, its answer in the reply', refused.status === 400 &&
      refused.token === null && refused.body === 'Command vault_nuke not allowed by ACL', refused);
  }
  if (byMemory) {
    const replies = globalThis.__quillmarkReplies;
    check('a body is handed over once, and only by its own token',
      replies.take(one.token) === null && replies.take('0'.repeat(32)) === null && replies.take('') === null,
      one.token);
  }
  await report('large', results);
}

const suites = {
  large: largeSuite,
  bridge: bridgeSuite,
  media: mediaSuite,
  'quick-note': quickNoteSuite,
  hold: holdSuite,
  'after-reload': afterReloadSuite,
  vault: vaultSuite,
  http: httpSuite,
};
const suite = suites[new URLSearchParams(location.search).get('suite')];
suite?.().catch((error) => {
  check('the suite ran to its end', false, String(error?.stack ?? error));
  return report('failed', results);
});
