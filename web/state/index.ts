// How every screen holds its state: a store over a pure reducer, read by components through `useStore`.
export { createStore, type Listener, type ReadableStore, type Store, useStore } from './store';
