// The page side of the GUI tests: calls over the bridge as the front end makes them, and event listening through
// the host object the shell installs. Deliberately independent of the front end's own bridge module.

const handlers = new Map();
window.__quillmark.setReceiver((event, payload, listeners) => {
  for (const id of JSON.parse(listeners)) handlers.get(id)?.(event, JSON.parse(payload));
});

export async function call(name, args = {}, { raw, headers = {} } = {}) {
  const response = await fetch(`/__ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    body: raw ?? JSON.stringify(args),
    headers: { ...headers, 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
  });
  const type = response.headers.get('content-type');
  const body =
    type === 'application/octet-stream' ? new Uint8Array(await response.arrayBuffer()) : JSON.parse(await response.text());
  return { status: response.status, type, body };
}

// Subscribes through the host; the handler stays registered on this side, so only the host can stop deliveries.
export async function listen(event, handler, target = null) {
  const { body: id } = await call('plugin:event|listen', { event, target });
  handlers.set(id, handler);
  return id;
}

export function unlisten(event, id) {
  return call('plugin:event|unlisten', { event, eventId: id });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function report(suite, results) {
  return call('plugin:test|report', { suite, origin: location.origin, results });
}
