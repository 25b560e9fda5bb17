// Push-notification devices. The desktop application registers none; the requests are kept for other clients.

import { answer, jsonObject, type JsonObject } from '../transport/decode';
import type { ApiTransport } from '../transport/transport';

const pushAnswer = answer('push device answer', jsonObject);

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

  registerDevice(device: PushDevice): Promise<JsonObject> {
    return this.transport.put('/push/devices', pushAnswer, device);
  }

  unregisterDevice(token: string): Promise<JsonObject> {
    return this.transport.delete('/push/devices', pushAnswer, { token });
  }
}
