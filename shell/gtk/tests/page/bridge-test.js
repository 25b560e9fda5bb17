import { call, listen, report, sleep, unlisten } from './util.js';

// Each suite checks what the host must do and reports every check, passed or not, by name.
const results = {};
function check(name, ok, detail = '') {
  results[name] = { ok: Boolean(ok), detail: typeof detail === 'string' ? detail : JSON.stringify(detail) };
}

// Quotes, a closing script tag, a line separator, a template placeholder and a backtick: what splicing into script
// text would break on.
const TRICKY = 'it\'s "x" \\ </script> \u2028 ${x} ` ü';

async function expectRefusal(name, command, args, text) {
  const answer = await call(command, args);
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

const suites = { bridge: bridgeSuite, 'quick-note': quickNoteSuite, hold: holdSuite, 'after-reload': afterReloadSuite };
const suite = suites[new URLSearchParams(location.search).get('suite')];
suite?.().catch((error) => {
  check('the suite ran to its end', false, String(error?.stack ?? error));
  return report('failed', results);
});
