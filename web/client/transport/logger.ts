// The client's in-memory request log: one entry per request, bounded in number, with inputs and outputs
// redacted before they are stored.

import { describeForProof, redactForLog, type ProofDescriptor } from './redaction';

export type LogStatus = 'pending' | 'success' | 'error' | 'info';

export interface LogError {
  readonly name: string;
  readonly message: string;
  readonly code?: string;
}

export interface LogEntry {
  readonly id: string;
  readonly timestamp: string;
  readonly operation: string;
  readonly method: string;
  readonly endpoint: string;
  readonly startTime: number;
  readonly duration?: number;
  readonly input?: unknown;
  readonly status: LogStatus;
  readonly sessionId?: string | null;
  readonly userId?: string | null;
  readonly output?: unknown;
  readonly error?: LogError;
  readonly message?: string;
}

export interface LogStart {
  readonly method: string;
  readonly endpoint: string;
  readonly input?: unknown;
  readonly sessionId?: string | null;
  readonly userId?: string | null;
}

export interface LogCompletion {
  readonly status: Exclude<LogStatus, 'pending'>;
  readonly output?: unknown;
  readonly error?: LogError;
  readonly message?: string;
}

export interface LogFilter {
  readonly operation?: string;
  readonly status?: LogStatus;
  readonly startDate?: Date;
  readonly endDate?: Date;
  readonly minDuration?: number;
  readonly maxDuration?: number;
}

export interface LogStats {
  readonly total: number;
  readonly success: number;
  readonly error: number;
  readonly pending: number;
  readonly avgDuration: number;
}

export interface ProofLogEntry extends Omit<LogEntry, 'input' | 'output'> {
  readonly input?: ProofDescriptor;
  readonly output?: ProofDescriptor;
}

export interface LoggerOptions {
  readonly enabled: boolean;
  readonly redactSensitive: boolean;
  readonly maxLogEntries: number;
  readonly logToConsole: boolean;
  readonly randomUUID: () => string;
  readonly now?: () => number;
  readonly clock?: () => Date;
}

type Listener = (entry: LogEntry) => void;

const CSV_HEADER = 'timestamp,operation,method,endpoint,status,duration,error';

function csvCell(value: unknown): string {
  return `"${String(value ?? '').replace(/"/g, '""')}"`;
}

function matches(entry: LogEntry, filter: LogFilter): boolean {
  const time = Date.parse(entry.timestamp);
  const duration = entry.duration ?? 0;
  return (
    (filter.operation === undefined || entry.operation.includes(filter.operation)) &&
    (filter.status === undefined || entry.status === filter.status) &&
    (filter.startDate === undefined || time >= filter.startDate.getTime()) &&
    (filter.endDate === undefined || time <= filter.endDate.getTime()) &&
    (filter.minDuration === undefined || duration >= filter.minDuration) &&
    (filter.maxDuration === undefined || duration <= filter.maxDuration)
  );
}

export class ClientLogger {
  private enabled: boolean;
  private readonly options: LoggerOptions;
  private readonly entries: LogEntry[] = [];
  private readonly pending = new Map<string, LogEntry>();
  private readonly listeners = new Set<Listener>();

  constructor(options: LoggerOptions) {
    this.options = options;
    this.enabled = options.enabled;
  }

  private now(): number {
    return (this.options.now ?? (() => performance.now()))();
  }

  startLog(operation: string, start: LogStart): string {
    if (!this.enabled) return '';
    const entry: LogEntry = {
      id: this.options.randomUUID(),
      timestamp: (this.options.clock?.() ?? new Date()).toISOString(),
      operation,
      method: start.method,
      endpoint: start.endpoint,
      startTime: this.now(),
      input: redactForLog(start.input, this.options.redactSensitive),
      status: 'pending',
      sessionId: start.sessionId ?? null,
      userId: start.userId ?? null,
    };
    this.pending.set(entry.id, entry);
    if (this.options.logToConsole) console.debug(`[Quillmark] ${operation} started`);
    return entry.id;
  }

  completeLog(id: string, completion: LogCompletion): void {
    const pending = this.pending.get(id);
    if (pending === undefined) return;
    this.pending.delete(id);
    const entry: LogEntry = {
      ...pending,
      status: completion.status,
      duration: this.now() - pending.startTime,
      ...(completion.output !== undefined
        ? { output: redactForLog(completion.output, this.options.redactSensitive) }
        : {}),
      ...(completion.error !== undefined ? { error: completion.error } : {}),
      ...(completion.message !== undefined ? { message: completion.message } : {}),
    };
    this.entries.push(entry);
    while (this.entries.length > this.options.maxLogEntries) this.entries.shift();
    if (this.options.logToConsole) {
      const suffix = completion.message !== undefined ? ` ${completion.message}` : '';
      console.debug(`[Quillmark] ${entry.operation} ${entry.status} (${(entry.duration ?? 0).toFixed(2)}ms)${suffix}`);
    }
    for (const listener of this.listeners) {
      try {
        listener(entry);
      } catch (error: unknown) {
        console.error('[Quillmark] Error in log listener:', error);
      }
    }
  }

  getLogs(filter: LogFilter = {}): LogEntry[] {
    return this.entries.filter((entry) => matches(entry, filter));
  }

  clearLogs(): void {
    this.entries.length = 0;
  }

  exportJSON(filter: LogFilter = {}): string {
    return JSON.stringify(this.getLogs(filter), null, 2);
  }

  exportCSV(filter: LogFilter = {}): string {
    const rows = this.getLogs(filter).map((entry) =>
      [
        entry.timestamp,
        entry.operation,
        entry.method,
        entry.endpoint,
        entry.status,
        (entry.duration ?? 0).toFixed(2),
        entry.error?.message ?? '',
      ]
        .map(csvCell)
        .join(','),
    );
    return `${[CSV_HEADER, ...rows].join('\n')}\n`;
  }

  getProofLogs(filter: LogFilter = {}): ProofLogEntry[] {
    return this.getLogs(filter).map((entry) => {
      const { input, output, ...rest } = entry;
      return {
        ...rest,
        ...(input !== undefined ? { input: describeForProof(input) } : {}),
        ...(output !== undefined ? { output: describeForProof(output) } : {}),
      };
    });
  }

  exportProofJSON(filter: LogFilter = {}): string {
    return JSON.stringify(this.getProofLogs(filter), null, 2);
  }

  exportProofCSV(filter: LogFilter = {}): string {
    const rows = this.getProofLogs(filter).map((entry) =>
      [
        entry.timestamp,
        entry.operation,
        entry.method,
        entry.endpoint,
        entry.status,
        entry.duration ?? 0,
        entry.error?.message ?? '',
        JSON.stringify(entry.input ?? null),
        JSON.stringify(entry.output ?? null),
      ]
        .map(csvCell)
        .join(','),
    );
    return `${[`${CSV_HEADER},input,output`, ...rows].join('\n')}\n`;
  }

  onLog(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getStats(): LogStats {
    const count = (status: LogStatus) => this.entries.filter((entry) => entry.status === status).length;
    const total = this.entries.length;
    const durations = this.entries.reduce((sum, entry) => sum + (entry.duration ?? 0), 0);
    return {
      total,
      success: count('success'),
      error: count('error'),
      pending: this.pending.size,
      avgDuration: total === 0 ? 0 : durations / total,
    };
  }

  isEnabled(): boolean {
    return this.enabled;
  }

  setEnabled(enabled: boolean): void {
    this.enabled = enabled;
    if (!enabled) this.pending.clear();
  }
}
