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
  private readonly m_deps: CaptureImporterDependencies;
  private readonly m_t: Translate;
  private readonly m_runtime: EngineRuntime;
  private m_status: CaptureStatus = EMPTY_CAPTURE_STATUS;
  private m_target: Target | null = null;
  private m_running: Promise<void> | null = null;
  private m_again = false;
  private m_queued = false;
  private readonly m_listeners = new Set<() => void>();
  private readonly m_revealListeners = new Set<(nodeId: string) => void>();
  private readonly m_critical = new Set<Promise<unknown>>();
  private readonly m_stopQueued: Unsubscribe;

  constructor(deps: CaptureImporterDependencies) {
    this.m_deps = deps;
    this.m_t = deps.translate ?? ((key, values) => Translator.t(key, values));
    this.m_runtime = deps.runtime ?? createApplicationRuntime((key, params) => this.m_t(key, params as Record<string, unknown>));
    this.m_stopQueued = deps.onQueued(() => {
      this.m_queued = true;
      void this.retry();
    });
  }

  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => {
      this.m_listeners.delete(listener);
    };
  }

  getStatus(): CaptureStatus {
    return this.m_status;
  }

  onReveal(listener: (nodeId: string) => void): () => void {
    this.m_revealListeners.add(listener);
    return () => {
      this.m_revealListeners.delete(listener);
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
    if (this.m_running !== null) {
      this.m_again = true;
      return this.m_running;
    }
    const target = this.m_target;
    if (target === null) return Promise.resolve();
    const running = this.run(target).finally(() => {
      if (this.m_running === running) this.m_running = null;
    });
    this.m_running = running;
    return running;
  }

  /** Imports into this vault; a run still going for an earlier one ends first. */
  async resume(store: VaultStore, repository: OfflineRepository): Promise<void> {
    const target: Target = { store, repository };
    this.m_target = target;
    const current = this.m_running;
    if (current !== null) await current.catch(() => undefined);
    if (this.m_target === target) void this.retry();
  }

  /** Stops importing; resolves once no node write is in progress, so the vault may close. */
  async pause(): Promise<void> {
    this.m_target = null;
    this.setStatus(EMPTY_CAPTURE_STATUS);
    await Promise.allSettled([...this.m_critical]);
  }

  /** Stops importing and wipes the native queue (sign-out, a discarded vault). */
  async clear(): Promise<void> {
    await this.pause();
    await this.m_deps.native.clear();
  }

  dispose(): void {
    this.m_stopQueued();
  }

  private setStatus(status: CaptureStatus): void {
    if (status.message === this.m_status.message && status.retryable === this.m_status.retryable) return;
    this.m_status = status;
    for (const listener of [...this.m_listeners]) listener();
  }

  private readonly critical = <T>(step: () => Promise<T>): Promise<T> => {
    const running = step();
    this.m_critical.add(running);
    const forget = () => this.m_critical.delete(running);
    running.then(forget, forget);
    return running;
  };

  private async run(target: Target): Promise<void> {
    const current = () => this.m_target === target;
    do {
      this.m_again = false;
      const queued = this.m_queued;
      this.m_queued = false;
      let result: ImportResult;
      try {
        result = await (this.m_deps.import ?? importCaptures)(this.m_deps.native, target.store, target.repository, current, {
          ...optional('uploader', this.m_deps.uploader()),
          runtime: this.m_runtime,
          critical: this.critical,
          richClip: this.m_deps.richClip ?? ((clip) => renderRichClip(clip)),
          onProgress: ({ fileIndex, fileCount }) => {
            if (current())
              this.setStatus({
                message: this.m_t('capture.importing', { current: fileIndex + 1, total: fileCount }),
                retryable: false,
              });
          },
        });
      } catch (error: unknown) {
        if (current()) this.setStatus({ message: captureErrorMessage(error, (key) => this.m_t(key)), retryable: true });
        return;
      }
      const last = result.nodeIds[result.nodeIds.length - 1];
      if (queued && current() && last !== undefined) for (const listener of [...this.m_revealListeners]) listener(last);
      const deferred = result.waiting + result.limited + result.unreadable;
      if (current() && (result.imported > 0 || deferred > 0 || this.m_status.message !== ''))
        this.setStatus({ message: summaryMessage(result, this.m_t), retryable: deferred > 0 });
    } while (this.m_again && current());
  }
}

function optional<K extends string, V>(key: K, value: V | undefined): { [P in K]?: V } {
  return (value === undefined ? {} : { [key]: value }) as { [P in K]?: V };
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
