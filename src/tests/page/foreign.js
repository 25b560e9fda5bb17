// A page of another origin in a bridged view: it tries the command bridge in both fetch modes, then reports to its
// own origin (it may not call the bridge to report).
const target = 'quillmark-app://localhost/__ipc/plugin%3Atest%7Cecho';
const outcome = {};
try {
  const opaque = await fetch(target, { method: 'POST', mode: 'no-cors', body: '{}' });
  outcome.noCors = opaque.type;
} catch (error) {
  outcome.noCors = `failed: ${error}`;
}
try {
  const visible = await fetch(target, { method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } });
  outcome.cors = await visible.text();
} catch (error) {
  outcome.cors = `failed: ${error}`;
}
await fetch('/report', { method: 'POST', body: JSON.stringify(outcome) });
