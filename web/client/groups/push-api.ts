// Push-notification devices. The desktop application registers none; the requests are kept for other clients.

import type { ApiTransport } from '../transport/transport';

export interface PushDevice {
  readonly token: string;
  readonly platform: string;
  readonly [field: string]: unknown;
}

export class PushApi {
  private readonly transport: ApiTransport;

  constructor(transport: ApiTransport) {
    this.transport = transport;
  }

  registerDevice(device: PushDevice): Promise<unknown> {
    return this.transport.put('/push/devices', device);
  }

  unregisterDevice(token: string): Promise<unknown> {
    return this.transport.delete('/push/devices', { token });
  }
}
