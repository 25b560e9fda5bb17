// Helpers for tests only; code that ships never imports them.
export { CLUSTER_ID, FakeMediaSource, join, mediaSourcePorts, webmFixture } from './stream-fakes';
