// @vitest-environment node
// The platform adapters: the multipart body byte for byte, the desktop's client identity as the service sees
// it, the web view's gzip against an independent gunzip, the browser sign-in challenge, and the one client.

import { gunzipSync, gzipSync } from 'fflate';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { SERVICE_ORIGIN } from '../../src/generated/app-context';
import { connectNativeHost, getQuillmarkClient } from '../app-client';
import { QuillmarkClient } from '../client';
import { createFakeKeyring, jsonResponse } from '../testing';
import type { HttpFunction, HttpInit } from './platform';
import { ignoredAnswer } from '../transport/decode';
import {
  FETCH_CONFIG_HEADER,
  bridgeHttpInvoke,
  createNativePlatform,
  createPortablePlatform,
  streamCompression,
  type NativeHost,
} from './platform-adapters';

interface Sent {
  readonly url: string;
  readonly init: HttpInit;
}

function recordingHttp(answer: (url: string) => unknown = () => ({ success: true })): {
  http: HttpFunction;
  sent: Sent[];
} {
  const sent: Sent[] = [];
  return {
    sent,
    http: async (url, init) => {
      sent.push({ url, init });
      return jsonResponse(200, answer(url));
    },
  };
}

function hostWith(appVersion: () => Promise<string>): NativeHost {
  return {
    invokeHttp: async () => {
      throw 'not used';
    },
    invokeSessionResume: createFakeKeyring().invoke,
    appVersion,
  };
}

describe('the multipart writer', () => {
  it('lays out one text field and one file with a fresh boundary for every upload', async () => {
    const { http, sent } = recordingHttp();
    let uuids = 0;
    const platform = createPortablePlatform({
      http,
      randomUUID: () => `00000000-0000-4000-8000-00000000000${++uuids}`,
    });
    const upload = platform.upload;
    if (upload === undefined) throw new Error('no upload');
    const request = {
      url: 'https://service.test/api/attachments',
      headers: { 'X-Quillmark-Client': 'linux/1.0.0' },
      fields: { attachment_id: 'a1' },
      file: { field: 'file', data: Uint8Array.of(0, 1, 2, 255), filename: 'a1.enc' },
      withCredentials: true,
    };
    await expect(upload(request)).resolves.toEqual({ status: 200, body: '{"success":true}' });
    await upload({ ...request, withCredentials: false });

    const boundary = '----quillmark-00000000-0000-4000-8000-000000000001';
    const expected = new Uint8Array([
      ...new TextEncoder().encode(
        `--${boundary}\r\nContent-Disposition: form-data; name="attachment_id"\r\n\r\na1\r\n` +
          `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a1.enc"\r\n` +
          'Content-Type: application/octet-stream\r\n\r\n',
      ),
      0,
      1,
      2,
      255,
      ...new TextEncoder().encode(`\r\n--${boundary}--\r\n`),
    ]);
    expect(sent[0]?.init).toMatchObject({
      method: 'POST',
      credentials: 'include',
      headers: { 'X-Quillmark-Client': 'linux/1.0.0', 'Content-Type': `multipart/form-data; boundary=${boundary}` },
    });
    expect(sent[0]?.init.body).toEqual(expected);
    expect(sent[1]?.init).toMatchObject({
      credentials: 'omit',
      headers: { 'Content-Type': 'multipart/form-data; boundary=----quillmark-00000000-0000-4000-8000-000000000002' },
    });
  });

  it('refuses a file name that would break out of its header', async () => {
    const platform = createPortablePlatform({ http: recordingHttp().http });
    await expect(
      platform.upload?.({
        url: 'https://service.test/api/x',
        headers: {},
        fields: {},
        file: { field: 'file', data: new Uint8Array(1), filename: 'a.enc"\r\nX-Injected: 1' },
        withCredentials: false,
      }),
    ).rejects.toThrow('multipart file name must not contain quotes or line breaks');
  });
});

describe('the desktop platform', () => {
  it.each([
    ['the version query answers', () => Promise.resolve('0.9.1'), 'linux/0.9.1'],
    ['the version query fails', () => Promise.reject(new Error('no shell')), 'linux'],
  ])('sends the client identity when %s', async (_, appVersion, identity) => {
    const { http, sent } = recordingHttp();
    const platform = createNativePlatform(hostWith(appVersion), { http });
    expect(platform.credentialsMode).toBe('include');
    const client = new QuillmarkClient({ apiBaseUrl: 'https://service.test/api' }, platform);
    await client.api.get('/version', ignoredAnswer);
    const headers = sent.find((request) => request.url.endsWith('/version'))?.init.headers;
    expect(headers?.['X-Quillmark-Client']).toBe(identity);
  });

  it('draws version-4 UUIDs and gzips so that an independent gunzip reads it back', async () => {
    const platform = createNativePlatform(hostWith(() => Promise.resolve('1')));
    expect(platform.randomUUID()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(createPortablePlatform({ http: recordingHttp().http }).randomUUID()).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    const compression = streamCompression();
    if (compression === undefined) throw new Error('this runtime has compression streams');
    const text = new TextEncoder().encode('{"text":"' + 'abc'.repeat(2000) + '"}');
    const gzipped = await compression.gzip(text);
    expect(gzipped.length).toBeLessThan(text.length);
    expect(gunzipSync(gzipped)).toEqual(text);
    expect(await compression.gunzip(gzipSync(text))).toEqual(text);
  });
});

describe('the HTTP bridge over the shell bridge', () => {
  it('sends a command as JSON, and a request body raw with its record percent-encoded in a header', async () => {
    const calls: unknown[] = [];
    const invoke = bridgeHttpInvoke({
      invokeShell: async (name, args) => calls.push({ name, args }),
      invokeShellRaw: async (name, body, options) => calls.push({ name, body, headers: options.headers }),
    });
    const record = { method: 'POST', url: 'https://h/api/x?a=ü', headers: [['x-a', '"1"']], data: null };
    await invoke('plugin:http|fetch_send', { rid: 4 });
    await invoke('plugin:http|fetch', { clientConfig: record }, Uint8Array.of(0, 255));
    expect(calls[0]).toEqual({ name: 'plugin:http|fetch_send', args: { rid: 4 } });
    const raw = calls[1] as { name: string; body: Uint8Array; headers: Record<string, string> };
    expect(raw.body).toEqual(Uint8Array.of(0, 255));
    const header = raw.headers[FETCH_CONFIG_HEADER] ?? '';
    expect(header).toMatch(/^[A-Za-z0-9%._~!*'()-]+$/);
    expect(JSON.parse(decodeURIComponent(header))).toEqual(record);
  });
});

describe('the browser sign-in hand-off', () => {
  it('sends the hash of a fresh 64-digit verifier and keeps the verifier for the exchange', async () => {
    const { http, sent } = recordingHttp((url) =>
      url.endsWith('/start')
        ? { success: true, url: 'https://accounts.test/flow', flow_id: 'f-1', callback_origin: 'https://service.test' }
        : { success: true, oauth_token: 't', user_exists: true, email_exists: true },
    );
    const client = new QuillmarkClient({ apiBaseUrl: 'https://service.test/api' }, createPortablePlatform({ http }));
    const start = await client.oauth.startBrowserAuth('google', true);
    expect(start).toMatchObject({
      url: 'https://accounts.test/flow',
      flowId: 'f-1',
      callbackOrigin: 'https://service.test',
    });
    expect(start.verifier).toMatch(/^[0-9a-f]{64}$/);
    const startBody = JSON.parse(String(sent.at(-1)?.init.body)) as Record<string, unknown>;
    expect(startBody).toEqual({
      provider: 'google',
      challenge: createHash('sha256').update(start.verifier, 'utf8').digest('hex'),
      native: true,
      link: false,
    });
    const again = await client.oauth.startBrowserAuth('google', true);
    expect(again.verifier).not.toBe(start.verifier);

    await expect(client.oauth.exchangeBrowserAuth(start, 'code-9')).resolves.toMatchObject({
      oauthToken: 't',
      userExists: true,
    });
    expect(JSON.parse(String(sent.at(-1)?.init.body))).toEqual({
      flow_id: 'f-1',
      verifier: start.verifier,
      completion_code: 'code-9',
    });
  });
});

describe("the application's one client", () => {
  it('exists only once the host is connected, and is then always the same', () => {
    expect(() => getQuillmarkClient()).toThrow('the native host has not been connected yet');
    connectNativeHost(hostWith(() => Promise.resolve('0.9.1')));
    const client = getQuillmarkClient();
    expect(getQuillmarkClient()).toBe(client);
    expect(client.getConfig()).toMatchObject({
      apiBaseUrl: `${SERVICE_ORIGIN}/api`,
      publicOrigin: SERVICE_ORIGIN,
      logging: { enabled: true, redactSensitive: true, maxLogEntries: 500 },
      dev: { logToConsole: false },
    });
    expect(client.platform.credentialsMode).toBe('include');
  });
});
