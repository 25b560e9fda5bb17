import { call, report, sleep } from './util.js';

// A page that holds hostile markup tries to run commands without the bridge's own fetch: HTML forms posted to the
// command path (the way injected markup would, in every encoding a form has), loads of that path, and fetches
// that send a form's body types. None may reach a command; the bridge itself must go on working.
const results = {};
function check(name, ok, detail = '') {
  results[name] = { ok: Boolean(ok), detail: typeof detail === 'string' ? detail : JSON.stringify(detail) };
}

const SETTLE_MS = 400;

function submitForm({ action, enctype, target, fields = [] }) {
  const form = document.createElement('form');
  form.method = 'post';
  form.action = action;
  if (enctype) form.enctype = enctype;
  if (target) form.target = target;
  for (const [name, value] of fields) {
    const input = document.createElement('input');
    input.type = 'hidden';
    input.name = name;
    input.value = value;
    form.append(input);
  }
  document.body.append(form);
  form.submit();
}

// A text/plain form sends "name=value\r\n": with these, a body that parses as the arguments of the command.
const smuggled = (args) => {
  const json = JSON.stringify({ ...args, pad: '' });
  return [[json.slice(0, -2), '"}']];
};

async function formsSuite() {
  const opened = await call('vault_open');
  check('the vault opens', opened.status === 200 && typeof opened.body === 'string', opened);
  await call('vault_close', { handle: opened.body });

  const forms = [];
  for (const target of ['_self', 'sink']) {
    for (const action of ['/__ipc/vault_discard', '/__ipc/capture_clear']) {
      forms.push({ action, target });
      forms.push({ action, target, fields: [['force', 'true']] });
      forms.push({ action, target, enctype: 'text/plain', fields: smuggled({}) });
      forms.push({ action, target, enctype: 'multipart/form-data', fields: [['a', 'b']] });
    }
    forms.push({
      action: '/__ipc/capture_text',
      target,
      enctype: 'text/plain',
      fields: smuggled({ title: 'smuggled', text: 'smuggled' }),
    });
  }
  for (const form of forms) {
    submitForm(form);
    await sleep(SETTLE_MS);
  }
  let sinkUrl = 'unreadable';
  try {
    sinkUrl = frames.sink.location.href;
  } catch {
    // a frame of another origin: it loaded something
  }
  check('a form aimed at a frame leaves the frame empty', sinkUrl === 'about:blank', sinkUrl);

  location.href = '/__ipc/vault_discard';
  await sleep(SETTLE_MS);
  document.getElementById('bridge-link').click();
  await sleep(SETTLE_MS);
  check('no new window opens on the command path', window.open('/__ipc/vault_discard') === null);
  check('the page is still this one after every form and load', location.pathname === '/forms.html', location.href);

  // A fetch may send what a form sends; the bridge takes only its two body types.
  const formTypes = [
    ['text/plain', '{}'],
    ['application/x-www-form-urlencoded', 'force=true'],
    ['multipart/form-data; boundary=b', '--b--\r\n'],
  ];
  for (const [type, body] of formTypes) {
    const response = await fetch('/__ipc/vault_discard', { method: 'POST', body, headers: { 'Content-Type': type } });
    const text = await response.json();
    check(`a ${type.split(';')[0]} body is refused with the bridge's error`, response.status === 400 &&
      text === 'invalid arguments for command vault_discard: the body must be sent as application/json or ' +
        'application/octet-stream', { status: response.status, text });
  }
  const repeated = await fetch('/__ipc/plugin%3Atest%7Cecho', {
    method: 'POST',
    body: '{"text":"a","text":"b"}',
    headers: { 'Content-Type': 'application/json' },
  });
  check('a body that repeats a member is refused', repeated.status === 400 &&
    (await repeated.json()).includes('duplicate member name "text"'), repeated.status);
  const raw = await call('vault_discard', {}, { raw: new Uint8Array([1]) });
  check('a raw body for a JSON command is refused', raw.status === 400 && raw.body.includes('found raw bytes'), raw);

  const exists = await call('vault_exists');
  check('the vault is still there', exists.status === 200 && exists.body === true, exists);
  const echo = await call('plugin:test|echo', { text: 'still here' });
  check('the bridge still answers', echo.status === 200 && echo.body.args.text === 'still here', echo);
  await report('forms', results);
}

formsSuite().catch(async (error) => {
  check('the suite ran to its end', false, String(error?.stack ?? error));
  await report('forms', results);
});
