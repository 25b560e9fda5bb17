import { vi } from 'vitest';

import { fakeWorkspaceRepository } from '../../workspace/testing';

import type { CookieSession, SessionClientPort, ShellPort, VaultSessionPort, VaultSessionSnapshot } from '..';

// Fakes of the main window controller's ports, each call recorded.

export function fakeVaultSession(options: { exists?: boolean; unlocks?: boolean } = {}) {
  let snapshot: VaultSessionSnapshot = { phase: 'locked' };
  const listeners = new Set<() => void>();
  const publish = (next: VaultSessionSnapshot) => {
    snapshot = next;
    for (const listener of [...listeners]) listener();
  };
  const session = {
    publish,
    getSnapshot: () => snapshot,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    hasVault: vi.fn(async () => options.exists ?? false),
    unlockCached: vi.fn(async () => {
      if (!(options.unlocks ?? true)) return false;
      publish({ phase: 'open', repository: fakeWorkspaceRepository({}), sync: 'offline' });
      return true;
    }),
    attachAuthenticated: vi.fn(async () => {
      publish({ phase: 'open', repository: fakeWorkspaceRepository({}), sync: 'idle' });
    }),
    setForeground: vi.fn(),
    retrySync: vi.fn(),
    lock: vi.fn(async () => publish({ phase: 'locked' })),
    signOut: vi.fn(async () => publish({ phase: 'locked' })),
    discardBlocked: vi.fn(async () => publish({ phase: 'locked' })),
  } satisfies VaultSessionPort & { publish: unknown };
  return session;
}

export function fakeClient(cookie: CookieSession = { valid: false }) {
  let authenticated = false;
  return {
    setAuthenticated: (value: boolean) => (authenticated = value),
    checkSessionFromCookie: vi.fn(async () => cookie),
    tryResumeShortLivedSession: vi.fn(async () => {
      authenticated = true;
      return true;
    }),
    isAuthenticated: () => authenticated,
    getSettings: vi.fn(async (): Promise<Record<string, unknown>> => ({
      general: { theme: 'dark', language: 'de', other: 1 },
    })),
    updateSettings: vi.fn(async () => undefined),
    publicOrigin: 'https://notes.example',
  } satisfies SessionClientPort & { setAuthenticated: unknown };
}

export function fakeShell(
  options: { requireTouchId?: boolean; resumeStored?: boolean; auth?: 'ok' | 'canceled' } = {},
) {
  return {
    requireTouchId: vi.fn(async () => options.requireTouchId ?? false),
    resumeRecordStored: vi.fn(async () => options.resumeStored ?? false),
    authenticate: vi.fn(async () => options.auth ?? 'ok'),
    clearLegacyCookies: vi.fn(async () => undefined),
    clearResumeRecord: vi.fn(async () => undefined),
    setSessionUnlocked: vi.fn(async (_unlocked: boolean) => undefined),
    setMenuEnabled: vi.fn(async () => undefined),
    openExternalUrl: vi.fn(async () => undefined),
    applyWindowLayout: vi.fn(async (_layout: string) => undefined),
    setWindowTheme: vi.fn(async () => undefined),
    applyPageTheme: vi.fn(),
    systemPrefersDark: () => false,
    onSystemThemeChange: () => () => undefined,
    setUiLanguage: vi.fn(async () => undefined),
    hasOpenDialog: vi.fn(() => false),
    translate: (key: string) => `<${key}>`,
    log: vi.fn(),
  } satisfies ShellPort;
}
