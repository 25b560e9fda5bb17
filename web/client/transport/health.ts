// The service's health check: GET /health on the service's own origin, outside the API, with the client's
// time-out.

import type { ClientPlatform } from '../platform/platform';
import { isJsonObject, optionalText } from './decode';
import { QuillmarkAPIError, QuillmarkNetworkError } from './errors';
import { parseResponseText } from './transport';

export interface HealthStatus {
  readonly status: string;
  readonly timestamp: string;
  readonly version: string;
}

export async function checkHealth(
  platform: ClientPlatform,
  origin: string,
  timeoutMs: number,
  now: () => number,
): Promise<HealthStatus> {
  const controller = new AbortController();
  const timer = timeoutMs > 0 ? setTimeout(() => controller.abort(), timeoutMs) : undefined;
  let status: number;
  let body: unknown;
  try {
    const response = await platform.http(new URL('/health', origin).href, {
      method: 'GET',
      headers: {},
      credentials: platform.credentialsMode,
      signal: controller.signal,
      timeoutMs,
    });
    status = response.status;
    body = response.ok ? parseResponseText(await response.text()) : undefined;
    if (!response.ok) await response.text().catch(() => undefined);
  } catch (error: unknown) {
    throw new QuillmarkNetworkError('Network request failed', error);
  } finally {
    clearTimeout(timer);
  }
  if (status < 200 || status > 299) {
    throw new QuillmarkAPIError(`Health check failed: HTTP ${status}`, 'HEALTH_CHECK_FAILED', status);
  }
  const answer = isJsonObject(body) ? body : {};
  return {
    status: optionalText(answer, 'status') ?? 'unknown',
    timestamp: optionalText(answer, 'timestamp') ?? new Date(now()).toISOString(),
    version: optionalText(answer, 'version') ?? 'unknown',
  };
}
