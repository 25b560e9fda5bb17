// Runs a store's operations one at a time. An operation's own calls to other operations go to the unwrapped
// store, so they run inside it instead of waiting behind it.

import { type EngineRuntime, offlineError } from './runtime';

interface Closable {
  close(): Promise<void>;
}

function memberNames(target: object): string[] {
  const names = new Set<string>(Object.keys(target));
  for (let proto: unknown = Object.getPrototypeOf(target); proto !== null && proto !== Object.prototype;) {
    if (typeof proto !== 'object' || proto === null) break;
    for (const name of Object.getOwnPropertyNames(proto)) if (name !== 'constructor') names.add(name);
    proto = Object.getPrototypeOf(proto);
  }
  return [...names];
}

export function serializeStoreCalls<S extends Closable>(store: S, runtime: EngineRuntime): S {
  let tail: Promise<unknown> = Promise.resolve();
  let closed = false;
  let closing: Promise<void> | null = null;
  const closedError = (): Error => offlineError(runtime, 'vaultStore.closed');

  const chain = <T>(work: () => Promise<T>): Promise<T> => {
    const result = tail.then(work);
    tail = result.catch(() => undefined);
    return result;
  };

  const wrapped: Record<string, unknown> = {};
  for (const name of memberNames(store)) {
    const member: unknown = Reflect.get(store, name);
    if (typeof member !== 'function') {
      wrapped[name] = member;
      continue;
    }
    if (name === 'close') {
      wrapped[name] = (): Promise<void> => {
        if (closing !== null) return closing;
        closed = true;
        closing = chain(() => store.close());
        return closing;
      };
      continue;
    }
    wrapped[name] = (...args: unknown[]): Promise<unknown> => {
      if (closed) return Promise.reject(closedError());
      return chain(async () => {
        if (closed) throw closedError();
        const result: unknown = await Reflect.apply(member, store, args);
        return result;
      });
    };
  }
  // The wrapper has every member of the store, each function replaced by one of the same signature.
  return wrapped as unknown as S;
}
