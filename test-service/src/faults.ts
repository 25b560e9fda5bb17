// The fault switch: the next request that matches an armed rule is answered with a chosen status and code,
// dropped (the connection closed without an answer) or held (kept waiting until released), either before the
// service applies it or after it has been applied and written. Tests use it to lose answers, refuse writes and
// stop a client at a chosen moment.

import type { RefusalCode } from './outcome.js';

export type FaultMoment = 'before' | 'after';

export type FaultAction =
  | {
      readonly kind: 'answer';
      readonly status: number;
      readonly code: string;
      readonly message?: string;
      readonly extra?: Readonly<Record<string, unknown>>;
    }
  | { readonly kind: 'drop' }
  | { readonly kind: 'hold' };

export interface FaultRule {
  /** The request's method; any method when absent. */
  readonly method?: string;
  /** The route as the route table writes it ("/nodes/:id"); any API route when absent. */
  readonly route?: string;
  /** How many matching requests pass untouched before the rule fires (0: the next one). */
  readonly skip?: number;
  readonly moment: FaultMoment;
  readonly action: FaultAction;
}

/** A rule that fired for one request. */
export interface FiredFault {
  readonly moment: FaultMoment;
  readonly action: FaultAction;
  /** For a held request: resolves when the hold is released. */
  readonly released: Promise<void>;
}

export interface FaultSwitch {
  /** Arms a rule; rules fire in the order they were armed, each once. */
  arm(rule: FaultRule): void;
  /** Disarms every rule that has not fired and lets every held request go on. */
  clear(): void;
  /** Lets every held request go on. */
  release(): void;
  /** Resolves once a request is being held (at once if one already is). */
  whenHeld(): Promise<void>;
  /** Rules that have not fired yet. */
  armed(): number;
  /** For the service: the fault this request meets, if any; it then counts as fired. */
  take(method: string, route: string): FiredFault | null;
}

interface ArmedRule {
  readonly rule: FaultRule;
  remainingSkips: number;
}

function matches(rule: FaultRule, method: string, route: string): boolean {
  return (rule.method === undefined || rule.method === method) && (rule.route === undefined || rule.route === route);
}

export function createFaultSwitch(): FaultSwitch {
  let rules: ArmedRule[] = [];
  let releaseHeld: Array<() => void> = [];
  let heldCount = 0;
  let heldWaiters: Array<() => void> = [];

  const release = () => {
    const waiting = releaseHeld;
    releaseHeld = [];
    heldCount = 0;
    for (const go of waiting) go();
  };

  return {
    arm(rule) {
      rules.push({ rule, remainingSkips: rule.skip ?? 0 });
    },
    clear() {
      rules = [];
      release();
    },
    release,
    whenHeld() {
      if (heldCount > 0) return Promise.resolve();
      return new Promise((resolve) => heldWaiters.push(resolve));
    },
    armed: () => rules.length,
    take(method, route) {
      const index = rules.findIndex((armed) => matches(armed.rule, method, route));
      const armed = rules[index];
      if (armed === undefined) return null;
      if (armed.remainingSkips > 0) {
        armed.remainingSkips -= 1;
        return null;
      }
      rules.splice(index, 1);
      const { moment, action } = armed.rule;
      if (action.kind !== 'hold') return { moment, action, released: Promise.resolve() };
      const released = new Promise<void>((resolve) => releaseHeld.push(resolve));
      // The waiters learn of the hold only once the request is really waiting on it.
      queueMicrotask(() => {
        heldCount += 1;
        const waiters = heldWaiters;
        heldWaiters = [];
        for (const notify of waiters) notify();
      });
      return { moment, action, released };
    },
  };
}

/** The refusal body of an "answer" fault, shaped like every other refusal of the service. */
export function faultRefusal(action: Extract<FaultAction, { kind: 'answer' }>) {
  return {
    status: action.status,
    code: action.code as RefusalCode,
    message: action.message ?? `Injected ${action.status} ${action.code}`,
    extra: action.extra ?? {},
  };
}
