// The due-reminder planner's life: while the vault is open it plans against it on every preference change, after
// every background sync and when the date changes, and hands a changed plan to the host. One pass at a time; a
// burst of refreshes costs at most one more pass. Paused, it leaves what it scheduled in place, so reminders keep
// coming while the vault is locked.

import type { OfflineRepository, VaultStore } from '../offline';
import type { ReminderPrefs } from '../shell';
import {
  ALL_REMINDER_IDS,
  collectDueTasks,
  DEFAULT_REMINDER_PREFS,
  extraProtectedNodeIds,
  planDueReminders,
  planFingerprint,
  type ReminderNode,
  type Translate,
} from './due-reminder-plan';
import type { RemindersBridge } from './reminders-bridge';

/** How often the planner looks whether the date has changed. */
export const DAY_CHECK_INTERVAL_MS = 30 * 60 * 1000;

/** The open vault as the planner reads it. */
export interface ReminderSource {
  userId(): Promise<string | null>;
  treeNodes(): Promise<readonly ReminderNode[]>;
  listBodies(skip: (nodeId: string) => boolean): Promise<readonly ReminderNode[]>;
}

export interface DueReminderSchedulerDeps {
  readonly bridge: Pick<RemindersBridge, 'permission' | 'cancel' | 'schedule'>;
  /** The `reminders` member of the integration preferences. */
  loadPrefs(): Promise<ReminderPrefs>;
  /** Subscribes to changes of the integration preferences; returns the unsubscribe. */
  onPrefsChanged(listener: () => void): () => void;
  /** Writes the default reminder preferences back to the integration preferences. */
  resetPrefs(prefs: ReminderPrefs): Promise<void>;
  readonly translate: Translate;
  now(): Date;
  log(message: string, error: unknown): void;
}

export type VaultReader = Pick<VaultStore, 'getMeta'>;
export type RepositoryReader = Pick<OfflineRepository, 'getTreeNodes' | 'getTaskListBodies'>;

export function vaultReminderSource(store: VaultReader, repository: RepositoryReader): ReminderSource {
  return {
    userId: async () => (await store.getMeta()).userId ?? null,
    treeNodes: () => repository.getTreeNodes(),
    listBodies: (skip) => repository.getTaskListBodies(skip),
  };
}

/** The local date as year, zero-based month and day: it only serves to notice a change of date. */
export function dayKey(at: Date): string {
  return `${at.getFullYear()}-${at.getMonth()}-${at.getDate()}`;
}

export class DueReminderScheduler {
  private m_prefs: ReminderPrefs = DEFAULT_REMINDER_PREFS;
  private m_source: ReminderSource | null = null;
  private m_newestSource: ReminderSource | null = null;
  private m_timer: ReturnType<typeof setInterval> | null = null;
  private m_dayKey = '';
  private m_applied: string | null = null;
  private m_running: Promise<void> | null = null;
  private m_again = false;
  private readonly m_unsubscribe: () => void;

  constructor(private readonly m_deps: DueReminderSchedulerDeps) {
    this.m_unsubscribe = m_deps.onPrefsChanged(() => {
      void this.refresh();
    });
  }

  /** Reloads the preferences, then plans once more against the open vault; nothing while paused. */
  async refresh(): Promise<void> {
    const source = this.m_source;
    if (source === null) return;
    let prefs: ReminderPrefs;
    try {
      prefs = await this.m_deps.loadPrefs();
    } catch {
      return; // the previous preferences stay; the next change or sync tries again
    }
    if (this.m_source !== source) return;
    this.m_prefs = { ...prefs };
    await this.run(source);
  }

  resume(store: VaultReader, repository: RepositoryReader): Promise<void> {
    this.m_source = vaultReminderSource(store, repository);
    this.m_dayKey = dayKey(this.m_deps.now());
    this.m_timer ??= setInterval(() => this.checkDay(), DAY_CHECK_INTERVAL_MS);
    return this.refresh();
  }

  /** Detaches from the vault; what was scheduled keeps coming. */
  pause(): void {
    this.m_source = null;
    this.m_newestSource = null;
    if (this.m_timer !== null) clearInterval(this.m_timer);
    this.m_timer = null;
  }

  /** Forgets the plan and the preferences: every reminder is cancelled and the defaults are written back. */
  async clear(): Promise<void> {
    this.pause();
    this.m_prefs = DEFAULT_REMINDER_PREFS;
    this.m_applied = null;
    await this.m_deps.bridge.cancel(ALL_REMINDER_IDS);
    await this.m_deps.resetPrefs(DEFAULT_REMINDER_PREFS);
  }

  dispose(): void {
    this.pause();
    this.m_unsubscribe();
  }

  private checkDay(): void {
    const key = dayKey(this.m_deps.now());
    if (key === this.m_dayKey) return;
    this.m_dayKey = key;
    void this.refresh();
  }

  /** One pass at a time: a refresh during a pass makes it run once more, with the newest source. */
  private run(source: ReminderSource): Promise<void> {
    this.m_newestSource = source;
    if (this.m_running !== null) {
      this.m_again = true;
      return this.m_running;
    }
    const running = (async () => {
      let current = source;
      for (;;) {
        this.m_again = false;
        try {
          await this.pass(current);
        } catch (error: unknown) {
          this.m_deps.log('[Quillmark] Due reminders could not be scheduled:', error);
        }
        const next = this.m_newestSource;
        // A pause (or a resume onto another vault) during the pass ends the repeats with the old source.
        if (!this.m_again || next === null || next !== this.m_source) break;
        current = next;
      }
    })();
    this.m_running = running;
    const forget = () => {
      if (this.m_running === running) this.m_running = null;
    };
    running.then(forget, forget);
    return running;
  }

  private async pass(source: ReminderSource): Promise<void> {
    const prefs = this.m_prefs;
    const userId = await source.userId();
    let plan: ReturnType<typeof planDueReminders> = [];
    if (prefs.enabled && userId !== null && (await this.m_deps.bridge.permission()) === 'granted') {
      const nodes = await source.treeNodes();
      const protectedIds = extraProtectedNodeIds(nodes);
      const bodies = await source.listBodies((nodeId) => protectedIds.has(nodeId));
      plan = planDueReminders(collectDueTasks(nodes, bodies, userId), prefs, this.m_deps.now(), this.m_deps.translate);
    }
    const fingerprint = planFingerprint(plan);
    if (fingerprint === this.m_applied) return;
    await this.m_deps.bridge.cancel(ALL_REMINDER_IDS);
    if (plan.length > 0) await this.m_deps.bridge.schedule(plan);
    this.m_applied = fingerprint;
  }
}
