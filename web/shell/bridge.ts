import { type CommandName, COMMANDS, type ShellOperationName } from '../src/generated/app-context';
import type { EventReceiver, NativeHost } from './native-host';
import { type BridgeResponse, type BridgeTransport, ipcPath } from './transport';

// The front end's only way to the host: commands by name, events by name. Command names, argument keys and their
// types come from the generated command table, so a misspelt name or argument fails the type check.

type Commands = typeof COMMANDS;

interface ArgTypes {
  boolean: boolean;
  text: string;
  integer: number;
  text_list: readonly string[];
  u32_list: readonly number[];
  text_map: Readonly<Record<string, string>>;
  // Records owned by the command's module, which types them in its own wrapper.
  object: object;
  array: readonly unknown[];
}

type ArgSpecs<N extends CommandName> = Commands[N]['args'];
type KeysWhere<A, Optional extends boolean> = {
  [K in keyof A]: A[K] extends { readonly optional: Optional } ? K : never;
}[keyof A];
type ArgType<S> = S extends { readonly type: infer T extends keyof ArgTypes } ? ArgTypes[T] : never;

/** The arguments object of a JSON command: its declared keys, optional ones also as null. */
export type CommandArgs<N extends CommandName> = {
  [K in KeysWhere<ArgSpecs<N>, false>]: ArgType<ArgSpecs<N>[K]>;
} & {
  [K in KeysWhere<ArgSpecs<N>, true>]?: ArgType<ArgSpecs<N>[K]> | null;
};

/** A raw-body command's request headers (its inputs besides the bytes). */
export interface RawBodyOptions {
  readonly headers: Readonly<Record<string, string>>;
}

export interface InvokeOptions {
  readonly headers?: Readonly<Record<string, string>>;
}

type RawBodyCommand = { [N in CommandName]: Commands[N]['body'] extends 'raw' ? N : never }[CommandName];

/** What `invokeNative` takes after the name: the bytes and headers of a raw-body command, else the arguments. */
export type InvokeParams<N extends CommandName> = N extends RawBodyCommand
  ? [body: Uint8Array, options: RawBodyOptions]
  : Record<string, never> extends CommandArgs<N>
    ? [args?: CommandArgs<N>, options?: InvokeOptions]
    : [args: CommandArgs<N>, options?: InvokeOptions];

/** The commands that take a JSON arguments object and answer with JSON. */
export type JsonCommandName = {
  [N in CommandName]: Commands[N]['body'] extends 'json' ? (Commands[N]['reply'] extends 'json' ? N : never) : never;
}[CommandName];

/** Raw bytes for the byte-reply command; any other result is JSON for the caller's module to decode. */
export type CommandResult<N extends CommandName> = Commands[N]['reply'] extends 'bytes' ? Uint8Array : unknown;

/** The native events: the host's event table and the current window's file drag-and-drop events. */
export type NativeEventName =
  | 'menu-action'
  | 'quit-requested'
  | 'window-hidden'
  | 'window-shown'
  | 'deep-link'
  | 'capture-queued'
  | 'capture-failed'
  | 'quick-note-shown'
  | 'window-focus'
  | 'updater-download'
  | 'drag-enter'
  | 'drag-over'
  | 'drag-drop'
  | 'drag-leave';

export interface NativeEvent {
  readonly event: NativeEventName;
  /** The listener id the host gave this subscription. */
  readonly id: number;
  readonly payload: unknown;
}

export interface ListenOptions {
  /** Only events sent to every web view or to this window label; any target when absent. */
  readonly target?: string;
}

export type Unsubscribe = () => void;

export interface Bridge {
  invokeNative<N extends CommandName>(name: N, ...params: InvokeParams<N>): Promise<CommandResult<N>>;
  /**
   * Calls a JSON command whose arguments a module builds by name at run time, as the offline store does for its
   * SQL; the host checks every argument against the command table and refuses a wrong one.
   */
  invokeNativeJson(name: JsonCommandName, args: Readonly<Record<string, unknown>>): Promise<unknown>;
  /** Calls one of the shell's own operations ("plugin:<family>|<operation>") with a JSON arguments object. */
  invokeShell(name: ShellOperationName, args?: Readonly<Record<string, unknown>>): Promise<unknown>;
  /** Calls a shell operation with raw bytes as its body and its other inputs in request headers. */
  invokeShellRaw(name: ShellOperationName, body: Uint8Array, options: RawBodyOptions): Promise<unknown>;
  listenNative(
    event: NativeEventName,
    handler: (event: NativeEvent) => void,
    options?: ListenOptions,
  ): Promise<Unsubscribe>;
}

const JSON_TYPE = 'application/json';
const BYTES_TYPE = 'application/octet-stream';
const STATUS_OK = 200;

function parseJson(bytes: Uint8Array): unknown {
  const text = new TextDecoder().decode(bytes);
  if (text === '') return null;
  const parsed: unknown = JSON.parse(text);
  return parsed;
}

// A rejection is the command's own text, handed on unchanged (not wrapped in an Error): callers compare it with
// the texts the commands document.
function decodeReply(name: string, response: BridgeResponse): unknown {
  const type = response.contentType?.split(';')[0]?.trim().toLowerCase() ?? '';
  if (response.status === STATUS_OK) {
    return type === BYTES_TYPE ? response.body : parseJson(response.body);
  }
  let text: unknown = null;
  try {
    text = parseJson(response.body);
  } catch {
    // Not JSON: reported with the status below.
  }
  throw typeof text === 'string' ? text : `Command ${name} failed with status ${response.status}`;
}

function transportFailure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function decodeListenerId(value: unknown): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) {
    throw new Error(`the host answered a listen with ${JSON.stringify(value)} instead of a listener id`);
  }
  return value;
}

function decodeListenerIds(text: string): number[] {
  const value: unknown = JSON.parse(text);
  if (!Array.isArray(value)) return [];
  return value.filter((id): id is number => typeof id === 'number');
}

interface Listener {
  readonly event: NativeEventName;
  readonly handler: (event: NativeEvent) => void;
}

export interface BridgeDependencies {
  readonly transport: BridgeTransport;
  /** The page's host object; null outside the application, where no event can arrive. */
  readonly host: NativeHost | null;
}

export function createBridge({ transport, host }: BridgeDependencies): Bridge {
  const listeners = new Map<number, Listener>();

  const call = async (name: string, body: string | Uint8Array, headers: Record<string, string>): Promise<unknown> => {
    let response: BridgeResponse;
    try {
      response = await transport({ path: ipcPath(name), body, headers });
    } catch (error: unknown) {
      throw transportFailure(error);
    }
    return decodeReply(name, response);
  };

  const callJson = (name: string, args: unknown, headers: Readonly<Record<string, string>> = {}): Promise<unknown> =>
    call(name, JSON.stringify(args ?? {}), { ...headers, 'Content-Type': JSON_TYPE });

  const receive: EventReceiver = (event, payloadJson, listenerIdsJson) => {
    const payload: unknown = JSON.parse(payloadJson);
    for (const id of decodeListenerIds(listenerIdsJson)) {
      const listener = listeners.get(id);
      // A listener removed on this side since the host sent the event gets nothing more.
      if (listener !== undefined && listener.event === event) {
        listener.handler({ event: listener.event, id, payload });
      }
    }
  };
  host?.setReceiver(receive);

  const invokeShell: Bridge['invokeShell'] = (name, args) => callJson(name, args ?? {});

  return {
    invokeNative<N extends CommandName>(name: N, ...params: InvokeParams<N>): Promise<CommandResult<N>> {
      const [first, options] = params;
      const headers = options?.headers ?? {};
      const reply =
        first instanceof Uint8Array
          ? call(name, first, { ...headers, 'Content-Type': BYTES_TYPE })
          : callJson(name, first ?? {}, headers);
      // Stays: the reply follows the table's reply kind for N, which a generic N cannot narrow to.
      return reply as Promise<CommandResult<N>>;
    },

    invokeNativeJson: (name, args) => callJson(name, args),

    invokeShell,

    invokeShellRaw: (name, body, options) => call(name, body, { ...options.headers, 'Content-Type': BYTES_TYPE }),

    async listenNative(event, handler, options = {}) {
      const id = decodeListenerId(await invokeShell('plugin:event|listen', { event, target: options.target ?? null }));
      listeners.set(id, { event, handler });
      return () => {
        if (!listeners.delete(id)) return;
        // Deliveries stop here at once; telling the host only saves it the work of sending.
        invokeShell('plugin:event|unlisten', { event, eventId: id }).catch((error: unknown) => {
          console.warn('Could not stop listening on the host:', error);
        });
      };
    },
  };
}
