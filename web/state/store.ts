import { useSyncExternalStore } from 'preact/compat';

// How every screen holds its state: a store over a pure reducer. Components read a store's snapshot through
// `useStore` and never change it themselves; controllers (made by factories from adapters, so tests pass fakes)
// do the effects and `apply` the events that describe what happened.

export type Listener = () => void;

/** Something a component can read: the current snapshot and a way to hear of the next one. */
export interface ReadableStore<S> {
  getSnapshot(): S;
  subscribe(listener: Listener): () => void;
}

export interface Store<S, E> extends ReadableStore<S> {
  /** Runs the reducer; listeners hear of it only when the snapshot changed. */
  apply(event: E): void;
}

export function createStore<S, E>(reduce: (state: S, event: E) => S, initial: S): Store<S, E> {
  let state = initial;
  const listeners = new Set<Listener>();
  return {
    getSnapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    apply(event) {
      const next = reduce(state, event);
      if (Object.is(next, state)) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

/** Reads a store in a component, re-rendering when its snapshot changes. */
export function useStore<S>(store: ReadableStore<S>): S {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
