import { describe, expect, it, vi } from 'vitest';

import { createBridge } from './bridge';
import type { EventReceiver, NativeHost } from './native-host';
import type { BridgeRequest, BridgeResponse, BridgeTransport } from './transport';

const encoder = new TextEncoder();

function json(value: unknown, status = 200): BridgeResponse {
  return { status, contentType: 'application/json', body: encoder.encode(JSON.stringify(value)) };
}

// A host that answers each call with the next reply and remembers what was sent.
function fakeTransport(...replies: BridgeResponse[]): { transport: BridgeTransport; sent: BridgeRequest[] } {
  const sent: BridgeRequest[] = [];
  const transport: BridgeTransport = (request) => {
    sent.push(request);
    const reply = replies.shift();
    return reply === undefined ? Promise.reject(new TypeError('Load failed')) : Promise.resolve(reply);
  };
  return { transport, sent };
}

function fakeHost(): NativeHost & { deliver: EventReceiver } {
  let receiver: EventReceiver = () => undefined;
  return {
    windowLabel: 'main',
    serviceOrigin: null,
    automation: false,
    setReceiver: (r) => {
      receiver = r;
    },
    deliver: (event, payload, ids) => receiver(event, payload, ids),
  };
}

function bodyText(request: BridgeRequest | undefined): string {
  const body = request?.body;
  return typeof body === 'string' ? body : new TextDecoder().decode(body);
}

describe('invokeNative', () => {
  it('sends an empty object when called without arguments', async () => {
    const { transport, sent } = fakeTransport(json(false));
    const bridge = createBridge({ transport, host: null });
    await expect(bridge.invokeNative('device_prefs_get_require_touch_id')).resolves.toBe(false);
    expect(sent[0]?.path).toBe('/__ipc/device_prefs_get_require_touch_id');
    expect(bodyText(sent[0])).toBe('{}');
    expect(sent[0]?.headers['Content-Type']).toBe('application/json');
  });

  it('sends the arguments as one object of camelCase keys and resolves with the JSON result', async () => {
    const { transport, sent } = fakeTransport(json({ id: 'c-1' }));
    const bridge = createBridge({ transport, host: null });
    const result = await bridge.invokeNative('capture_text', { title: 'T', text: 'x', capturedAt: null });
    expect(result).toEqual({ id: 'c-1' });
    expect(JSON.parse(bodyText(sent[0]))).toEqual({ title: 'T', text: 'x', capturedAt: null });
  });

  it.each([
    {
      name: 'a command error',
      reply: json('Save or clear your unfinished Quick Note before restarting Quillmark.', 400),
    },
    { name: 'an ACL refusal', reply: json('Command update_check_restart not allowed by ACL', 400) },
  ])('rejects with $name as the unchanged string', async ({ reply }) => {
    const { transport } = fakeTransport(reply);
    const bridge = createBridge({ transport, host: null });
    const expected: unknown = JSON.parse(new TextDecoder().decode(reply.body));
    await expect(bridge.invokeNative('update_check_restart')).rejects.toBe(expected);
  });

  it('rejects with a text naming the command when the host answers without a rejection text', async () => {
    const { transport } = fakeTransport({ status: 500, contentType: null, body: new Uint8Array() });
    const bridge = createBridge({ transport, host: null });
    await expect(bridge.invokeNative('vault_exists')).rejects.toBe('Command vault_exists failed with status 500');
  });

  it('rejects with the transport failure as a string', async () => {
    const { transport } = fakeTransport();
    const bridge = createBridge({ transport, host: null });
    await expect(bridge.invokeNative('vault_exists')).rejects.toBe('Load failed');
  });

  it('sends a raw body with its headers and resolves a byte reply as bytes', async () => {
    const bytes = new Uint8Array([0, 1, 254, 255]);
    const { transport, sent } = fakeTransport(json(null), {
      status: 200,
      contentType: 'application/octet-stream',
      body: bytes,
    });
    const bridge = createBridge({ transport, host: null });
    await bridge.invokeNative('vault_media_write', bytes, {
      headers: { 'qm-vault-handle': 'vh-1', 'qm-attachment-id': 'a-1' },
    });
    expect(sent[0]?.body).toBe(bytes);
    expect(sent[0]?.headers).toEqual({
      'qm-vault-handle': 'vh-1',
      'qm-attachment-id': 'a-1',
      'Content-Type': 'application/octet-stream',
    });
    const read = await bridge.invokeNative('vault_media_read', { handle: 'vh-1', attachmentId: 'a-1' });
    expect(read).toEqual(bytes);
  });

  it('resolves an empty byte reply as empty bytes, not null', async () => {
    const { transport } = fakeTransport({
      status: 200,
      contentType: 'application/octet-stream',
      body: new Uint8Array(),
    });
    const bridge = createBridge({ transport, host: null });
    const read = await bridge.invokeNative('vault_media_read', { handle: 'h', attachmentId: 'missing' });
    expect(read).toBeInstanceOf(Uint8Array);
    expect(read).toHaveLength(0);
  });

  it('percent-encodes shell operation names into the path', async () => {
    const { transport, sent } = fakeTransport(json('0.9.1'));
    const bridge = createBridge({ transport, host: null });
    await bridge.invokeShell('plugin:app|version');
    expect(sent[0]?.path).toBe('/__ipc/plugin%3Aapp%7Cversion');
  });

  it('sends a raw shell operation body as bytes with its headers', async () => {
    const { transport, sent } = fakeTransport(json(7));
    const bridge = createBridge({ transport, host: null });
    const bytes = Uint8Array.of(0, 1, 255);
    expect(await bridge.invokeShellRaw('plugin:http|fetch', bytes, { headers: { 'qm-a': 'b' } })).toBe(7);
    expect(sent[0]?.body).toBe(bytes);
    expect(sent[0]?.headers).toEqual({ 'qm-a': 'b', 'Content-Type': 'application/octet-stream' });
  });

  it('sends a command named at run time with its arguments as JSON, and passes the refusal on unchanged', async () => {
    const { transport, sent } = fakeTransport(json([{ n: 1 }]), json('handle is not open', 400));
    const bridge = createBridge({ transport, host: null });
    const args = { handle: 'h1', sql: 'SELECT 1 AS n', values: [] };
    await expect(bridge.invokeNativeJson('vault_query', args)).resolves.toEqual([{ n: 1 }]);
    expect(sent[0]?.path).toBe('/__ipc/vault_query');
    expect(sent[0]?.headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(bodyText(sent[0]))).toEqual(args);
    await expect(bridge.invokeNativeJson('vault_close', { handle: 'h2' })).rejects.toBe('handle is not open');
  });

  it('is typed from the command table', () => {
    const bridge = createBridge({ transport: fakeTransport().transport, host: null });
    const unused = (): void => {
      // @ts-expect-error a name outside the table
      void bridge.invokeNative('vault_nuke');
      // @ts-expect-error a required argument is missing
      void bridge.invokeNative('vibrancy_set_workspace', {});
      // @ts-expect-error an argument of the wrong type
      void bridge.invokeNative('vibrancy_set_workspace', { enabled: 'yes' });
      // @ts-expect-error the raw-body command takes bytes and headers
      void bridge.invokeNative('vault_media_write', { handle: 'h' });
      // @ts-expect-error the by-name entry takes JSON commands only
      void bridge.invokeNativeJson('vault_media_write', {});
      // @ts-expect-error nor a command answering with bytes
      void bridge.invokeNativeJson('vault_media_read', { handle: 'h', attachmentId: 'a' });
    };
    expect(unused).toBeTypeOf('function');
  });
});

describe('listenNative', () => {
  it('registers with the host and delivers the event, its listener id and payload', async () => {
    const host = fakeHost();
    const { transport, sent } = fakeTransport(json(7));
    const bridge = createBridge({ transport, host });
    const handler = vi.fn();
    await bridge.listenNative('menu-action', handler);
    expect(JSON.parse(bodyText(sent[0]))).toEqual({ event: 'menu-action', target: null });
    host.deliver('menu-action', '"settings"', '[7]');
    expect(handler).toHaveBeenCalledWith({ event: 'menu-action', id: 7, payload: 'settings' });
  });

  it('passes a target window label on to the host', async () => {
    const { transport, sent } = fakeTransport(json(1));
    await createBridge({ transport, host: fakeHost() }).listenNative('quick-note-shown', () => undefined, {
      target: 'quick-note',
    });
    expect(JSON.parse(bodyText(sent[0]))).toEqual({ event: 'quick-note-shown', target: 'quick-note' });
  });

  it('stops deliveries to that handler only when unsubscribed, and tells the host', async () => {
    const host = fakeHost();
    const { transport, sent } = fakeTransport(json(1), json(2), json(null));
    const bridge = createBridge({ transport, host });
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await bridge.listenNative('window-shown', first);
    await bridge.listenNative('window-shown', second);
    stopFirst();
    host.deliver('window-shown', 'null', '[1,2]');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(sent[2]?.path).toBe('/__ipc/plugin%3Aevent%7Cunlisten');
    expect(JSON.parse(bodyText(sent[2]))).toEqual({ event: 'window-shown', eventId: 1 });
  });

  it('keeps a handler away from an event of another name sent to its id', async () => {
    const host = fakeHost();
    const { transport } = fakeTransport(json(3));
    const handler = vi.fn();
    await createBridge({ transport, host }).listenNative('window-hidden', handler);
    host.deliver('window-shown', 'null', '[3]');
    expect(handler).not.toHaveBeenCalled();
  });

  it('rejects with the refusal when the host does not let the page listen', async () => {
    const { transport } = fakeTransport(json('Command plugin:event|listen not allowed by ACL', 400));
    await expect(
      createBridge({ transport, host: fakeHost() }).listenNative('menu-action', () => undefined),
    ).rejects.toBe('Command plugin:event|listen not allowed by ACL');
  });
});
