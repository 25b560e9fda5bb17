import { listen, report } from './util.js';

// The page side of the background captures: it listens to the two capture events the way the front end does and
// reports each one as it arrives, after telling the test it listens.
await listen('capture-queued', (event, payload) => void report('capture-event', { event, payload }));
await listen('capture-failed', (event, payload) => void report('capture-event', { event, payload }));
await report('capture-ready', {});
