// Capture import in the background: runs whenever the vault opens, the host reports a new capture or the user
// asks for a retry; never twice at once; stops cleanly before the vault locks; publishes a one-line status for
// the sidebar and reveals a quick note the user has just saved.

import { getQuillmarkClient } from '../client';
import { renderRichClip } from '../content';
import { Translator } from '../i18n';
import { createApplicationRuntime, type EngineRuntime, type OfflineRepository, type VaultStore } from '../offline';
import type { Unsubscribe } from '../shell';
import { type CaptureBridge, captureBridge, onCaptureQueued } from './bridge';
import { captureErrorMessage } from './error-message';
import { type CaptureUploader, type ImportOptions, type ImportResult, importCaptures } from './import';
import { clientUploader } from './uploader';

export interface CaptureStatus {
  /** Empty when there is nothing to say. */
  readonly message: string;
  readonly retryable: boolean;
}

export const EMPTY_CAPTURE_STATUS: CaptureStatus = { message: '', retryable: false };

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface CaptureImporterDependencies {
  readonly native: CaptureBridge;
  /** The uploader of the current service client; none when there is no client. */
  readonly uploader: () => CaptureUploader | undefined;
  readonly onQueued: (callback: () => void) => Unsubscribe;
  readonly translate?: Translate;
  readonly runtime?: EngineRuntime;
  readonly import?: typeof importCaptures;
  readonly richClip?: ImportOptions['richClip'];
}

interface Target {
  readonly store: VaultStore;
  readonly repository: OfflineRepository;
}

/** The summary of a run: what was saved, what must wait, joined into one line. */
export function summaryMessage(result: ImportResult, t: Translate): string {
  const parts: string[] = [];
  if (result.imported > 0) parts.push(t('capture.saved', { count: result.imported }));
  if (result.limited > 0) parts.push(t('capture.limited', { count: result.limited }));
  if (result.waiting > 0) parts.push(t('capture.waiting', { count: result.waiting }));
  if (result.unreadable > 0) parts.push(t('capture.errors.unreadable'));
  return parts.join(' ');
}

export class CaptureImporter {
  private readonly deps: CaptureImporterDependencies;
  private readonly t: Translate;
  private readonly runtime: EngineRuntime;
  private status: CaptureStatus = EMPTY_CAPTURE_STATUS;
  private target: Target | null = null;
  private running: Promise<void> | null = null;
  private again = false;
  private queued = false;
  private readonly listeners = new Set<() => void>();
  private readonly revealListeners = new Set<(nodeId: string) => void>();
  private readonly runningCritical = new Set<Promise<unknown>>();
  private readonly stopQueued: Unsubscribe;

  constructor(deps: CaptureImporterDependencies) {
    this.deps = deps;
    this.t = deps.translate ?? ((key, values) => Translator.t(key, values));
    this.runtime = deps.runtime ?? createApplicationRuntime((key, params) => this.t(key, params));
    this.stopQueued = deps.onQueued(() => {
      this.queued = true;
      void this.retry();
    });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getStatus(): CaptureStatus {
    return this.status;
  }

  onReveal(listener: (nodeId: string) => void): () => void {
    this.revealListeners.add(listener);
    return () => {
      this.revealListeners.delete(listener);
    };
  }

  dismiss(): void {
    this.setStatus(EMPTY_CAPTURE_STATUS);
  }

  notify(message: string): void {
    this.setStatus({ message, retryable: false });
  }

  /** Runs the import, or asks the run in progress for one more pass. */
  retry(): Promise<void> {
    if (this.running !== null) {
      this.again = true;
      return this.running;
    }
    const target = this.target;
    if (target === null) return Promise.resolve();
    const running = this.run(target).finally(() => {
      if (this.running === running) this.running = null;
    });
    this.running = running;
    return running;
  }

  /** Imports into this vault; a run still going for an earlier one ends first. */
  async resume(store: VaultStore, repository: OfflineRepository): Promise<void> {
    const target: Target = { store, repository };
    this.target = target;
    const current = this.running;
    if (current !== null) await current.catch(() => undefined);
    if (this.target === target) void this.retry();
  }

  /** Stops importing; resolves once no node write is in progress, so the vault may close. */
  async pause(): Promise<void> {
    this.target = null;
    this.setStatus(EMPTY_CAPTURE_STATUS);
    await Promise.allSettled([...this.runningCritical]);
  }

  /** Stops importing and wipes the native queue (sign-out, a discarded vault). */
  async clear(): Promise<void> {
    await this.pause();
    await this.deps.native.clear();
  }

  dispose(): void {
    this.stopQueued();
  }

  private setStatus(status: CaptureStatus): void {
    if (status.message === this.status.message && status.retryable === this.status.retryable) return;
    this.status = status;
    for (const listener of [...this.listeners]) listener();
  }

  private readonly critical = <T>(step: () => Promise<T>): Promise<T> => {
    const running = step();
    this.runningCritical.add(running);
    const forget = () => this.runningCritical.delete(running);
    running.then(forget, forget);
    return running;
  };

  private async run(target: Target): Promise<void> {
    const current = () => this.target === target;
    do {
      this.again = false;
      const queued = this.queued;
      this.queued = false;
      let result: ImportResult;
      try {
        result = await (this.deps.import ?? importCaptures)(
          this.deps.native,
          target.store,
          target.repository,
          current,
          {
            ...optional('uploader', this.deps.uploader()),
            runtime: this.runtime,
            critical: this.critical,
            richClip: this.deps.richClip ?? ((clip) => renderRichClip(clip)),
            onProgress: ({ fileIndex, fileCount }) => {
              if (current())
                this.setStatus({
                  message: this.t('capture.importing', { current: fileIndex + 1, total: fileCount }),
                  retryable: false,
                });
            },
          },
        );
      } catch (error: unknown) {
        if (current()) this.setStatus({ message: captureErrorMessage(error, (key) => this.t(key)), retryable: true });
        return;
      }
      const last = result.nodeIds[result.nodeIds.length - 1];
      if (queued && current() && last !== undefined) for (const listener of [...this.revealListeners]) listener(last);
      const deferred = result.waiting + result.limited + result.unreadable;
      if (current() && (result.imported > 0 || deferred > 0 || this.status.message !== ''))
        this.setStatus({ message: summaryMessage(result, this.t), retryable: deferred > 0 });
    } while (this.again && current());
  }
}

function optional<K extends string, V>(key: K, value: V | undefined): { [P in K]?: V } {
  const field: { [P in K]?: V } = {};
  if (value !== undefined) field[key] = value;
  return field;
}

function currentUploader(): CaptureUploader | undefined {
  try {
    return clientUploader(getQuillmarkClient());
  } catch {
    // No host connected (the page outside the application): files wait.
    return undefined;
  }
}

let mainImporter: CaptureImporter | null = null;

/**
 * The main window's one importer, made on first use (the vault session asks for it at start-up); from then on it
 * listens for new captures as long as the page lives.
 */
export function captureImporter(): CaptureImporter {
  mainImporter ??= new CaptureImporter({
    native: captureBridge,
    uploader: currentUploader,
    onQueued: (callback) => onCaptureQueued(callback),
  });
  return mainImporter;
}
