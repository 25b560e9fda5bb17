// The host's HTTP bridge commands emulated over a fetch function, for tests of the front-end side: numeric ids
// for prepared requests and unread bodies, body chunks with the trailing end flag, and the bridge's own texts
// for cancellation and unknown ids.

import type { HttpBridgeCommand, HttpBridgeInvoke } from '..';
import type { FetchFunction } from './node-fetch';

interface ClientConfig {
  readonly method: string;
  readonly url: string;
  readonly headers: ReadonlyArray<[string, string]>;
  readonly data: number[] | null;
}

interface PreparedRequest {
  readonly kind: 'request';
  readonly config: ClientConfig;
  /** The raw body sent beside the record, as the host takes an upload. */
  readonly body: Uint8Array | undefined;
  readonly abort: AbortController;
}

interface OpenBody {
  readonly kind: 'body';
  readonly reader: ReadableStreamDefaultReader<Uint8Array>;
}

export interface BridgeCall {
  readonly command: HttpBridgeCommand;
  readonly args: Record<string, unknown>;
  readonly body?: Uint8Array;
}

export interface BridgeEmulator {
  readonly invoke: HttpBridgeInvoke;
  readonly calls: BridgeCall[];
  /** Ids of prepared requests and unread bodies still held. */
  openIds(): number[];
}

const CANCELED = 'Request canceled';

export function createBridgeEmulator(fetchFunction: FetchFunction): BridgeEmulator {
  const table = new Map<number, PreparedRequest | OpenBody>();
  const calls: BridgeCall[] = [];
  let nextId = 1;

  const add = (entry: PreparedRequest | OpenBody): number => {
    const id = nextId;
    nextId += 1;
    table.set(id, entry);
    return id;
  };
  const take = <K extends 'request' | 'body'>(rid: unknown, kind: K) => {
    const entry = typeof rid === 'number' ? table.get(rid) : undefined;
    if (entry?.kind !== kind) throw `The resource id ${String(rid)} is invalid.`;
    return entry as Extract<PreparedRequest | OpenBody, { kind: K }>;
  };

  const send = async (rid: unknown) => {
    const prepared = take(rid, 'request');
    let response: Response;
    try {
      if (prepared.abort.signal.aborted) throw CANCELED;
      response = await fetchFunction(prepared.config.url, {
        method: prepared.config.method,
        headers: prepared.config.headers as Array<[string, string]>,
        ...(prepared.body !== undefined ? { body: prepared.body as Uint8Array<ArrayBuffer> } : {}),
        ...(prepared.config.data !== null ? { body: Uint8Array.from(prepared.config.data) } : {}),
        signal: prepared.abort.signal,
      });
    } catch (error: unknown) {
      throw prepared.abort.signal.aborted ? CANCELED : error instanceof Error ? error.message : String(error);
    } finally {
      // The prepared request stays cancellable while it is being sent.
      table.delete(rid as number);
    }
    const reader = (response.body ?? new ReadableStream<Uint8Array>({ start: (c) => c.close() })).getReader();
    const headers: Array<[string, string]> = [];
    response.headers.forEach((value, name) => headers.push([name, value]));
    return {
      status: response.status,
      statusText: response.statusText,
      headers,
      url: response.url !== '' ? response.url : prepared.config.url,
      rid: add({ kind: 'body', reader }),
    };
  };

  const readBody = async (rid: unknown) => {
    const body = take(rid, 'body');
    const { done, value } = await body.reader.read();
    if (done) {
      table.delete(rid as number);
      return Uint8Array.of(1);
    }
    const chunk = new Uint8Array(value.length + 1);
    chunk.set(value);
    return chunk;
  };

  const invoke: HttpBridgeInvoke = async (command, args, body) => {
    calls.push({ command, args, ...(body !== undefined ? { body } : {}) });
    switch (command) {
      case 'plugin:http|fetch': {
        const config = args['clientConfig'] as ClientConfig;
        if (body !== undefined && config.data !== null) throw 'a raw body and `data` together';
        return add({ kind: 'request', config, body, abort: new AbortController() });
      }
      case 'plugin:http|fetch_send':
        return send(args['rid']);
      case 'plugin:http|fetch_read_body':
        return readBody(args['rid']);
      case 'plugin:http|fetch_cancel': {
        take(args['rid'], 'request').abort.abort();
        return null;
      }
      case 'plugin:http|fetch_cancel_body': {
        const body = take(args['rid'], 'body');
        table.delete(args['rid'] as number);
        await body.reader.cancel().catch(() => undefined);
        return null;
      }
    }
  };

  return { invoke, calls, openIds: () => [...table.keys()] };
}
