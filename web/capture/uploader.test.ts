import { describe, expect, it, vi } from 'vitest';

import { MaintenanceMonitor } from '../client';
import { clientUploader, type UploaderClient } from './uploader';

function client(signedIn: boolean, maintenance: MaintenanceMonitor): UploaderClient {
  return { isAuthenticated: () => signedIn, maintenance, attachments: {} } as unknown as UploaderClient;
}

describe('clientUploader online', () => {
  it.each([
    { name: 'signed in and connected', signedIn: true, connected: true, online: true },
    { name: 'signed out', signedIn: false, connected: true, online: false },
    { name: 'without a connection', signedIn: true, connected: false, online: false },
  ])('$name: $online', ({ signedIn, connected, online }) => {
    const monitor = new MaintenanceMonitor(async () => undefined);
    expect(clientUploader(client(signedIn, monitor), () => connected).online()).toBe(online);
  });

  it('is offline during maintenance and probes for its end, so a later try can go on', async () => {
    const probe = vi.fn(async () => undefined);
    const monitor = new MaintenanceMonitor(probe);
    monitor.set(true);
    const uploader = clientUploader(client(true, monitor), () => true);
    expect(uploader.online()).toBe(false);
    expect(probe).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(monitor.getSnapshot()).toBe(false));
    expect(uploader.online()).toBe(true);
  });
});
