/// <reference types="node" />
// Starts the stand-in note service in the test's own process and builds a client platform that reaches it over
// HTTPS with a cookie jar, the way the application reaches the real service through the host bridge.

import { randomUUID } from 'node:crypto';
import { startService, type RunningService, type ServiceOptions } from '../../../test-service/src/service';
import {
  type ClientPlatform,
  defaultAesGcm,
  type HttpFunction,
  type QuillmarkClientConfigInput,
  secureRandomBytes,
} from '..';
import { createNodeFetch, type FetchFunction } from './node-fetch';

/** Cheap key derivation so that sign-ins take milliseconds; the client reads it from GET /config. */
export const TEST_ARGON2 = { memory: 1024, iterations: 1, parallelism: 1 } as const;

export interface StandIn {
  readonly service: RunningService;
  /** "METHOD /route status" for every answered API request, in order. */
  readonly requests: string[];
  stop(): Promise<void>;
}

export async function startStandIn(options: ServiceOptions = {}): Promise<StandIn> {
  const requests: string[] = [];
  const started = await startService({
    ...options,
    serverConfig: {
      argon2Memory: TEST_ARGON2.memory,
      argon2Iterations: TEST_ARGON2.iterations,
      argon2Parallelism: TEST_ARGON2.parallelism,
      ...options.serverConfig,
    },
    log: (line) => requests.push(line.replace(/^\[test-service\] /, '')),
  });
  if (!started.ok) throw new Error(`stand-in service did not start: ${started.reason}`);
  const service = started.service;
  return { service, requests, stop: () => service.close() };
}

export function clientConfigFor(service: RunningService): QuillmarkClientConfigInput {
  return { apiBaseUrl: `${service.origin}/api`, publicOrigin: service.origin, logging: { maxLogEntries: 500 } };
}

/** A platform over `fetch` (by default Node HTTPS trusting only the stand-in) with the session in cookies. */
export function nodePlatform(service: RunningService, fetchFunction?: FetchFunction): ClientPlatform {
  const http = (fetchFunction ?? createNodeFetch({ ca: service.caCertificate })) as unknown as HttpFunction;
  return {
    http,
    credentialsMode: 'include',
    clientIdentity: () => 'linux/test',
    randomBytes: secureRandomBytes,
    randomUUID: () => randomUUID(),
    aesGcm: defaultAesGcm(),
  };
}
