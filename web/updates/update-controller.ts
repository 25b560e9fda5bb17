import { Translator } from '../i18n';

// One application update from discovery to restart: checks (automatic at most once a day, or forced by the user),
// the notice, the dialog, the download with progress, the save of the open note, the install and the restart.
// The services reach it through `UpdateDependencies`, so tests pass fakes.

export type UpdatePhase =
  'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'installing' | 'installed';

export interface UpdateSnapshot {
  readonly phase: UpdatePhase;
  readonly received: number;
  readonly total?: number;
  readonly notice: boolean;
  readonly dialog: boolean;
  readonly version?: string;
  readonly notes?: string;
  readonly error?: string;
}

export interface UpdatePreferences {
  skippedVersion?: string;
  remindAfter?: number;
}

export interface UpdateRelease {
  readonly version: string;
  readonly notes?: string;
  download(onProgress: (received: number, total: number | undefined) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdateDependencies {
  now(): number;
  readPreferences(): UpdatePreferences;
  writePreferences(preferences: UpdatePreferences): void;
  check(): Promise<UpdateRelease | null>;
  prepareRestart(): Promise<void>;
  restart(): Promise<void>;
}

/** The least time between automatic checks, and how long "Remind me tomorrow" lasts. */
export const UPDATE_INTERVAL_MS = 1440 * 60 * 1000;

type Patch = { -readonly [K in keyof UpdateSnapshot]?: UpdateSnapshot[K] | undefined };

const INITIAL: UpdateSnapshot = { phase: 'idle', received: 0, notice: false, dialog: false };

export class UpdateController {
  private readonly deps: UpdateDependencies;
  private preferences: UpdatePreferences;
  private state: UpdateSnapshot = INITIAL;
  private readonly listeners = new Set<() => void>();
  private release: UpdateRelease | null = null;
  private lastCheck = Number.NEGATIVE_INFINITY;

  constructor(deps: UpdateDependencies) {
    this.deps = deps;
    this.preferences = deps.readPreferences();
  }

  readonly getSnapshot = (): UpdateSnapshot => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly show = (): void => {
    this.publish({ dialog: true, error: undefined });
  };

  readonly hide = (): void => {
    if (this.state.phase === 'installing') return;
    this.publish({ dialog: false });
  };

  readonly dismiss = (): void => {
    this.storePreferences({ ...this.preferences, remindAfter: this.deps.now() + UPDATE_INTERVAL_MS });
    this.publish({ dialog: false, notice: false });
  };

  readonly skip = (): void => {
    if (this.state.phase !== 'available' || this.release === null) return;
    this.storePreferences({ ...this.preferences, skippedVersion: this.release.version });
    this.publish({ dialog: false, notice: false });
  };

  async check(forced = false): Promise<void> {
    const { phase } = this.state;
    if (phase === 'installing') return;
    if (forced) this.publish({ dialog: true });
    if (phase === 'ready' || phase === 'installed') {
      if (!this.suppressed()) this.publish({ notice: true });
      return;
    }
    if (phase === 'checking' || phase === 'downloading') return;
    if (!forced && this.deps.now() - this.lastCheck < UPDATE_INTERVAL_MS) {
      if (this.release !== null && !this.suppressed()) this.publish({ notice: true });
      return;
    }
    this.lastCheck = this.deps.now();
    const fallback: UpdatePhase = this.release !== null ? 'available' : 'idle';
    this.publish({ phase: 'checking', error: undefined });
    let found: UpdateRelease | null;
    try {
      found = await this.deps.check();
    } catch {
      this.publish({ phase: fallback, error: this.state.dialog ? Translator.t('updates.errors.check') : undefined });
      return;
    }
    const previous = this.release;
    this.release = found;
    if (previous !== null) previous.close().catch(() => undefined);
    this.publish({
      phase: found !== null ? 'available' : 'current',
      version: found?.version,
      notes: found?.notes,
      notice: found !== null && (forced || !this.suppressed()),
    });
  }

  async download(): Promise<void> {
    const release = this.release;
    if (this.state.phase !== 'available' || release === null) return;
    this.publish({ phase: 'downloading', error: undefined, received: 0, total: undefined });
    try {
      await release.download((received, total) => this.publish({ received, total }));
    } catch {
      this.publish({ phase: 'available', error: Translator.t('updates.errors.download') });
      return;
    }
    this.publish({ phase: 'ready', notice: true });
  }

  async installAndRestart(): Promise<void> {
    const release = this.release;
    const { phase } = this.state;
    if ((phase !== 'ready' && phase !== 'installed') || release === null) return;
    let installed = phase === 'installed';
    this.publish({ phase: 'installing', error: undefined, dialog: true });
    try {
      await this.deps.prepareRestart();
      if (!installed) await release.install();
      installed = true;
      await this.deps.restart();
    } catch (error: unknown) {
      this.publish({
        phase: installed ? 'installed' : 'ready',
        error: error instanceof Error ? error.message : Translator.t('updates.errors.install'),
      });
    }
  }

  private suppressed(): boolean {
    const { skippedVersion, remindAfter } = this.preferences;
    if (this.release !== null && skippedVersion === this.release.version) return true;
    return (remindAfter ?? 0) > this.deps.now();
  }

  private storePreferences(next: UpdatePreferences): void {
    this.preferences = next;
    this.deps.writePreferences(next);
  }

  private publish(patch: Patch): void {
    const next: UpdateSnapshot = { ...this.state, ...patch };
    for (const [key, value] of Object.entries(next)) if (value === undefined) Reflect.deleteProperty(next, key);
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
