// Helpers for tests only; code that ships never imports them.
export type { StoredFile } from './fake-queue';
export { CHUNK_BYTES, FakeCaptureQueue } from './fake-queue';
