// Notices the service's maintenance mode from its answers and probes for its end. Requests are held back only
// while someone listens for the state (a screen that can show it); otherwise the 503 answers speak for themselves.

export const MAINTENANCE_CODE = 'MAINTENANCE_MODE';
export const MAINTENANCE_MESSAGE = 'Quillmark is temporarily unavailable. Please try again later.';

type Listener = (active: boolean) => void;

function bodyCode(body: unknown): unknown {
  return typeof body === 'object' && body !== null ? (body as { code?: unknown }).code : undefined;
}

export class MaintenanceMonitor {
  private m_active = false;
  private readonly m_listeners = new Set<Listener>();
  private m_probe: Promise<boolean> | null = null;
  private readonly m_runProbe: () => Promise<unknown>;

  /** `runProbe` makes the probe request; it resolves when the service answered with success. */
  constructor(runProbe: () => Promise<unknown>) {
    this.m_runProbe = runProbe;
  }

  getSnapshot(): boolean {
    return this.m_active;
  }

  subscribe(listener: Listener): () => void {
    this.m_listeners.add(listener);
    return () => {
      this.m_listeners.delete(listener);
    };
  }

  shouldPauseRequests(): boolean {
    return this.m_active && this.m_listeners.size > 0;
  }

  observe(status: number, body: unknown): void {
    if (status === 503 && bodyCode(body) === MAINTENANCE_CODE) this.set(true);
  }

  set(active: boolean): void {
    if (this.m_active === active) return;
    this.m_active = active;
    for (const listener of [...this.m_listeners]) listener(active);
  }

  /** One probe at a time; callers arriving while it runs share its answer. */
  check(): Promise<boolean> {
    this.m_probe ??= this.m_runProbe()
      .then(
        () => {
          this.set(false);
          return true;
        },
        () => false,
      )
      .finally(() => {
        this.m_probe = null;
      });
    return this.m_probe;
  }
}
