// Helpers for tests only; code that ships never imports them.
export type { TestClientOptions } from './accounts';
export { TEST_PASSWORD, apiPath, jsonResponse, signUpAndIn, testClient, uniqueUsername } from './accounts';
export { createBridgeEmulator } from './bridge-emulator';
export { CookieJar } from './cookie-jar';
export type { FakeKeyring } from './keyring';
export { createFakeKeyring } from './keyring';
export type { FetchFunction } from './node-fetch';
export { createNodeFetch } from './node-fetch';
export type { StandIn } from './stand-in';
export { TEST_ARGON2, clientConfigFor, nodePlatform, startStandIn } from './stand-in';
export { patterned, sameBytes } from './test-bytes';
