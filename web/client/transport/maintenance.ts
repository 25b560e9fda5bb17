// Notices the service's maintenance mode from its answers and probes for its end. Requests are held back only
// while someone listens for the state (a screen that can show it); otherwise the 503 answers speak for themselves.

import { isJsonObject } from './decode';

export const MAINTENANCE_CODE = 'MAINTENANCE_MODE';
export const MAINTENANCE_MESSAGE = 'Quillmark is temporarily unavailable. Please try again later.';

type Listener = (active: boolean) => void;

function bodyCode(body: unknown): unknown {
  return isJsonObject(body) ? body['code'] : undefined;
}

export class MaintenanceMonitor {
  private active = false;
  private readonly listeners = new Set<Listener>();
  private probe: Promise<boolean> | null = null;
  private readonly runProbe: () => Promise<unknown>;

  /** `runProbe` makes the probe request; it resolves when the service answered with success. */
  constructor(runProbe: () => Promise<unknown>) {
    this.runProbe = runProbe;
  }

  getSnapshot(): boolean {
    return this.active;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  shouldPauseRequests(): boolean {
    return this.active && this.listeners.size > 0;
  }

  observe(status: number, body: unknown): void {
    if (status === 503 && bodyCode(body) === MAINTENANCE_CODE) this.set(true);
  }

  set(active: boolean): void {
    if (this.active === active) return;
    this.active = active;
    for (const listener of [...this.listeners]) listener(active);
  }

  /** One probe at a time; callers arriving while it runs share its answer. */
  check(): Promise<boolean> {
    this.probe ??= this.runProbe()
      .then(
        () => {
          this.set(false);
          return true;
        },
        () => false,
      )
      .finally(() => {
        this.probe = null;
      });
    return this.probe;
  }
}
