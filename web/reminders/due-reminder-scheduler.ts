// The due-reminder planner's life: while the vault is open it plans against it on every preference change, after
// every background sync and when the date changes, and hands a changed plan to the host. One pass at a time; a
// burst of refreshes costs at most one more pass. Paused, it leaves what it scheduled in place, so reminders keep
// coming while the vault is locked.

import type { OfflineRepository, RepositoryNode, VaultStore } from '../offline';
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
export interface ReminderSource<Node extends ReminderNode = ReminderNode> {
  userId(): Promise<string | null>;
  treeNodes(): Promise<readonly Node[]>;
  /** The to-do lists with their content, found among the tree's rows the same pass has just read. */
  listBodies(treeNodes: readonly Node[], skip: (nodeId: string) => boolean): Promise<readonly ReminderNode[]>;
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

export function vaultReminderSource(store: VaultReader, repository: RepositoryReader): ReminderSource<RepositoryNode> {
  return {
    userId: async () => (await store.getMeta()).userId ?? null,
    treeNodes: () => repository.getTreeNodes(),
    listBodies: (treeNodes, skip) => repository.getTaskListBodies(skip, treeNodes),
  };
}

/** The local date as year, zero-based month and day: it only serves to notice a change of date. */
export function dayKey(at: Date): string {
  return `${at.getFullYear()}-${at.getMonth()}-${at.getDate()}`;
}

export class DueReminderScheduler {
  private prefs: ReminderPrefs = DEFAULT_REMINDER_PREFS;
  private source: ReminderSource | null = null;
  private newestSource: ReminderSource | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private dayKey = '';
  private applied: string | null = null;
  private running: Promise<void> | null = null;
  private again = false;
  private readonly unsubscribe: () => void;

  constructor(private readonly deps: DueReminderSchedulerDeps) {
    this.unsubscribe = deps.onPrefsChanged(() => {
      void this.refresh();
    });
  }

  /** Reloads the preferences, then plans once more against the open vault; nothing while paused. */
  async refresh(): Promise<void> {
    const source = this.source;
    if (source === null) return;
    let prefs: ReminderPrefs;
    try {
      prefs = await this.deps.loadPrefs();
    } catch {
      return; // the previous preferences stay; the next change or sync tries again
    }
    if (this.source !== source) return;
    this.prefs = { ...prefs };
    await this.run(source);
  }

  resume(store: VaultReader, repository: RepositoryReader): Promise<void> {
    this.source = vaultReminderSource(store, repository);
    this.dayKey = dayKey(this.deps.now());
    this.timer ??= setInterval(() => this.checkDay(), DAY_CHECK_INTERVAL_MS);
    return this.refresh();
  }

  /** Detaches from the vault; what was scheduled keeps coming. */
  pause(): void {
    this.source = null;
    this.newestSource = null;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Forgets the plan and the preferences: every reminder is cancelled and the defaults are written back. */
  async clear(): Promise<void> {
    this.pause();
    this.prefs = DEFAULT_REMINDER_PREFS;
    this.applied = null;
    await this.deps.bridge.cancel(ALL_REMINDER_IDS);
    await this.deps.resetPrefs(DEFAULT_REMINDER_PREFS);
  }

  dispose(): void {
    this.pause();
    this.unsubscribe();
  }

  private checkDay(): void {
    const key = dayKey(this.deps.now());
    if (key === this.dayKey) return;
    this.dayKey = key;
    void this.refresh();
  }

  /** One pass at a time: a refresh during a pass makes it run once more, with the newest source. */
  private run(source: ReminderSource): Promise<void> {
    this.newestSource = source;
    if (this.running !== null) {
      this.again = true;
      return this.running;
    }
    const running = (async () => {
      let current = source;
      for (;;) {
        this.again = false;
        try {
          await this.pass(current);
        } catch (error: unknown) {
          this.deps.log('[Quillmark] Due reminders could not be scheduled:', error);
        }
        const next = this.newestSource;
        // A pause (or a resume onto another vault) during the pass ends the repeats with the old source.
        if (!this.again || next === null || next !== this.source) break;
        current = next;
      }
    })();
    this.running = running;
    const forget = () => {
      if (this.running === running) this.running = null;
    };
    running.then(forget, forget);
    return running;
  }

  private async pass(source: ReminderSource): Promise<void> {
    const prefs = this.prefs;
    const userId = await source.userId();
    let plan: ReturnType<typeof planDueReminders> = [];
    if (prefs.enabled && userId !== null && (await this.deps.bridge.permission()) === 'granted') {
      const nodes = await source.treeNodes();
      const protectedIds = extraProtectedNodeIds(nodes);
      const bodies = await source.listBodies(nodes, (nodeId) => protectedIds.has(nodeId));
      plan = planDueReminders(collectDueTasks(nodes, bodies, userId), prefs, this.deps.now(), this.deps.translate);
    }
    const fingerprint = planFingerprint(plan);
    if (fingerprint === this.applied) return;
    await this.deps.bridge.cancel(ALL_REMINDER_IDS);
    if (plan.length > 0) await this.deps.bridge.schedule(plan);
    this.applied = fingerprint;
  }
}
