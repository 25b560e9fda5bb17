// The page side of the GUI tests: calls over the bridge as the front end makes them, and event listening through
// the host object the shell installs. Deliberately independent of the front end's own bridge module.

const handlers = new Map();
window.__quillmark.setReceiver((event, payload, listeners) => {
  for (const id of JSON.parse(listeners)) handlers.get(id)?.(event, JSON.parse(payload));
});

// `memory`: asks for a large body as memory, which the host's web process extension hands over by the token the
// reply names (`token`, null when the body came in the reply itself).
export async function call(name, args = {}, { raw, headers = {}, memory = false } = {}) {
  const response = await fetch(`/__ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    body: raw ?? JSON.stringify(args),
    headers: {
      ...headers,
      ...(memory ? { 'X-Quillmark-Body': 'memory' } : {}),
      'Content-Type': raw ? 'application/octet-stream' : 'application/json',
    },
  });
  const type = response.headers.get('content-type');
  const token = response.headers.get('x-quillmark-body');
  let bytes;
  if (token === null) {
    bytes = new Uint8Array(await response.arrayBuffer());
  } else {
    const buffer = globalThis.__quillmarkReplies?.take(token) ?? null;
    if (!(buffer instanceof ArrayBuffer)) throw new Error(`the body of ${name} under token ${token} was not handed over`);
    bytes = new Uint8Array(buffer);
  }
  const body = type === 'application/octet-stream' ? bytes : JSON.parse(new TextDecoder().decode(bytes));
  return { status: response.status, type, body, token };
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
