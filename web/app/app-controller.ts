import { isJsonObject } from '../client';
import type { LocalAuthOutcome } from '../offline';
import {
  type AppEvent,
  type AppState,
  initialAppState,
  reduceApp,
  type ThemeChoice,
  type VaultPhase,
} from './app-state';
import { createStore, type Store } from '../state';
import type { WorkspaceViewRepository } from '../workspace';
import type { WindowLayoutName } from '../shell';

// The main window's controller: start-up (the offline vault first, else the cookie session), the one shared
// resume attempt, lock and sign-out, the reactions to the vault session (window layout, privacy cover, menu,
// the account's theme and language) and the menu actions that belong to no screen. It reaches the world only
// through the ports below, so its tests pass fakes.

export interface VaultSessionSnapshot {
  readonly phase: VaultPhase;
  /** Set while the vault is open. */
  readonly repository?: WorkspaceViewRepository;
  readonly sync?: string;
  readonly message?: string | null;
  readonly unreadable?: boolean;
  /** Locked because local unlock refused or could not ask. */
  readonly unlockRefused?: Exclude<LocalAuthOutcome, 'ok'>;
}

/** What the shell uses of the vault session. */
export interface VaultSessionPort {
  getSnapshot(): VaultSessionSnapshot;
  subscribe(listener: () => void): () => void;
  hasVault(): Promise<boolean>;
  unlockCached(): Promise<boolean>;
  attachAuthenticated(): Promise<void>;
  setForeground(visible: boolean): void;
  retrySync(): void;
  lock(): Promise<void>;
  signOut(options: { discardPending: boolean }): Promise<void>;
  discardBlocked(): Promise<void>;
}

export interface CookieSession {
  readonly valid: boolean;
  readonly userId?: string;
  readonly username?: string;
  readonly issuedAt?: string;
  readonly expiresAt?: string;
}

/** What the shell uses of the service client. */
export interface SessionClientPort {
  checkSessionFromCookie(): Promise<CookieSession>;
  tryResumeShortLivedSession(session: CookieSession): Promise<boolean>;
  isAuthenticated(): boolean;
  getSettings(): Promise<Readonly<Record<string, unknown>>>;
  updateSettings(settings: Readonly<Record<string, unknown>>): Promise<void>;
  readonly publicOrigin: string;
}

/** The host and the page the controller acts on. */
export interface ShellPort {
  requireTouchId(): Promise<boolean>;
  resumeRecordStored(): Promise<boolean>;
  authenticate(reason: string): Promise<LocalAuthOutcome>;
  clearLegacyCookies(): Promise<unknown>;
  clearResumeRecord(): Promise<unknown>;
  setSessionUnlocked(unlocked: boolean): Promise<unknown>;
  setMenuEnabled(id: string, enabled: boolean): Promise<unknown>;
  openExternalUrl(url: string): Promise<unknown>;
  applyWindowLayout(layout: WindowLayoutName): Promise<void>;
  /** null follows the system. */
  setWindowTheme(theme: 'light' | 'dark' | null): Promise<void>;
  applyPageTheme(theme: 'light' | 'dark'): void;
  systemPrefersDark(): boolean;
  onSystemThemeChange(listener: () => void): () => void;
  setUiLanguage(language: string | null): Promise<void>;
  /** A dialog (or a confirmation's backdrop) is up. */
  hasOpenDialog(): boolean;
  translate(key: string): string;
  log(message: string, error?: unknown): void;
}

export interface AppControllerPorts {
  readonly vault: VaultSessionPort;
  readonly client: SessionClientPort;
  readonly shell: ShellPort;
  readonly initialLanguage?: string | null;
}

export interface AppController {
  readonly store: Store<AppState, AppEvent>;
  readonly vault: VaultSessionPort;
  /** Runs start-up and the reactions to the session; the returned function stops them (start-up steps left over are skipped). */
  start(): () => void;
  ensureSignedIn(): Promise<boolean>;
  requestSignIn(): Promise<void>;
  attachAuthenticated(): Promise<void>;
  openOffline(): Promise<void>;
  lock(): Promise<void>;
  signOut(options: { discardPending: boolean }): Promise<void>;
  discardBlocked(): Promise<void>;
  setTheme(theme: ThemeChoice): void;
  setLanguage(language: string | null): Promise<void>;
  hideSignInOverlay(): void;
  closeSettings(): void;
  closeFeedback(): void;
  menuAction(id: string): void;
  setForeground(visible: boolean): void;
  online(): void;
}

export const RESUME_INTERVAL_MS = 15_000;
const THEMES: readonly ThemeChoice[] = ['auto', 'light', 'dark'];

function general(settings: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const value = settings['general'];
  return isJsonObject(value) ? { ...value } : {};
}

export function createAppController({
  vault,
  client,
  shell,
  initialLanguage = null,
}: AppControllerPorts): AppController {
  const store = createStore(reduceApp, initialAppState(initialLanguage));
  const apply = (event: AppEvent) => store.apply(event);
  const sessionOpen = () => vault.getSnapshot().phase === 'open';
  let mounted = false;
  let settingsRead = false;
  let resumeAttempt: Promise<boolean> | null = null;

  const refreshSignedIn = () => apply({ type: 'signed-in', value: sessionOpen() && client.isAuthenticated() });

  async function cookieCheck(localAuthDone: boolean): Promise<boolean> {
    try {
      const session = await client.checkSessionFromCookie();
      if (!session.valid) return false;
      if (!localAuthDone) {
        const [required, stored] = await Promise.all([shell.requireTouchId(), shell.resumeRecordStored()]);
        if (required && stored && (await shell.authenticate(shell.translate('startup.touchIdReason'))) !== 'ok') {
          return false;
        }
      }
      return await client.tryResumeShortLivedSession(session);
    } catch {
      return false;
    }
  }

  async function attachAuthenticated(): Promise<void> {
    await vault.attachAuthenticated();
    apply({ type: 'has-vault', value: true });
    apply({ type: 'sign-in-overlay', shown: false });
    refreshSignedIn();
    shell.clearLegacyCookies().catch(() => undefined);
  }

  async function openOffline(): Promise<void> {
    try {
      if (!(await vault.unlockCached())) return;
      // The vault's own unlock was the local authentication: the cookie check does not ask again.
      if (await cookieCheck(true)) await attachAuthenticated();
    } catch (error) {
      shell.log('Could not resume syncing:', error);
    }
  }

  async function startUp(): Promise<void> {
    let exists = false;
    try {
      exists = await vault.hasVault();
    } catch (error) {
      shell.log('Could not check for offline notes:', error);
    }
    if (!mounted) return;
    apply({ type: 'has-vault', value: exists });
    if (exists) {
      apply({ type: 'booted' });
      await openOffline();
      return;
    }
    if (await cookieCheck(false)) {
      if (!mounted) return;
      await attachAuthenticated().catch(() => undefined);
    }
    if (mounted) apply({ type: 'booted' });
  }

  function ensureSignedIn(): Promise<boolean> {
    if (!sessionOpen()) return Promise.resolve(false);
    if (client.isAuthenticated()) return Promise.resolve(true);
    resumeAttempt ??= (async () => {
      try {
        if (!(await cookieCheck(true))) return false;
        await attachAuthenticated();
        return true;
      } catch (error) {
        shell.log('Could not resume syncing:', error);
        return false;
      } finally {
        resumeAttempt = null;
      }
    })();
    return resumeAttempt;
  }

  // The theme: the account's choice once read, the system's until then and for "auto".
  let stopSystemTheme: (() => void) | null = null;
  function applyTheme(theme: ThemeChoice): void {
    const effective = theme === 'auto' ? (shell.systemPrefersDark() ? 'dark' : 'light') : theme;
    shell.applyPageTheme(effective);
    shell
      .setWindowTheme(theme === 'auto' ? null : theme)
      .catch((error: unknown) => shell.log('Failed to sync native window theme:', error));
    stopSystemTheme?.();
    stopSystemTheme = theme === 'auto' ? shell.onSystemThemeChange(() => applyTheme('auto')) : null;
  }

  async function writeGeneral(key: string, value: unknown, failure: string): Promise<void> {
    if (!store.getSnapshot().signedIn) return;
    try {
      const settings = await client.getSettings();
      await client.updateSettings({ general: { ...general(settings), [key]: value } });
    } catch (error) {
      shell.log(failure, error);
    }
  }

  function readAccountSettings(): void {
    const { signedIn, themeReady } = store.getSnapshot();
    if (!sessionOpen()) return;
    if (!signedIn || settingsRead) {
      if (!themeReady) apply({ type: 'theme-ready' });
      return;
    }
    settingsRead = true;
    client
      .getSettings()
      .then((settings) => {
        const values = general(settings);
        const theme = THEMES.find((choice) => choice === values['theme']) ?? 'auto';
        const language =
          typeof values['language'] === 'string' && values['language'] !== '' ? values['language'] : null;
        apply({ type: 'theme', theme });
        apply({ type: 'language', language });
      })
      .catch(() => undefined)
      .finally(() => apply({ type: 'theme-ready' }));
  }

  // Reactions to the vault session and to the controller's own state.
  let lastOpen: boolean | null = null;
  let lastSignedIn: boolean | null = null;
  let lastTheme: { theme: ThemeChoice; ready: boolean } | null = null;
  let lastLanguage: string | null | undefined;
  let resumeTimer: ReturnType<typeof setInterval> | null = null;
  function react(): void {
    const open = sessionOpen();
    const state = store.getSnapshot();
    if (open !== lastOpen) {
      lastOpen = open;
      void shell.applyWindowLayout(open ? 'workspace' : 'login');
      shell.setSessionUnlocked(open).catch(() => undefined);
    }
    if (state.signedIn !== lastSignedIn) {
      lastSignedIn = state.signedIn;
      shell.setMenuEnabled('feedback', state.signedIn).catch(() => undefined);
    }
    readAccountSettings();
    if (state.themeReady && (lastTheme?.theme !== state.theme || !lastTheme.ready)) {
      lastTheme = { theme: state.theme, ready: true };
      applyTheme(state.theme);
    }
    if (state.language !== lastLanguage) {
      const first = lastLanguage === undefined;
      lastLanguage = state.language;
      // The bootstrap already applied the language stored on this computer.
      if (!first) void shell.setUiLanguage(state.language);
    }
    const wantResumeTimer = open && !state.signedIn;
    if (wantResumeTimer && resumeTimer === null) {
      resumeTimer = setInterval(() => {
        if (typeof navigator === 'undefined' || navigator.onLine) void ensureSignedIn();
      }, RESUME_INTERVAL_MS);
    } else if (!wantResumeTimer && resumeTimer !== null) {
      clearInterval(resumeTimer);
      resumeTimer = null;
    }
  }

  return {
    store,
    vault,
    start() {
      mounted = true;
      applyTheme('auto');
      const stopVault = vault.subscribe(() => {
        refreshSignedIn();
        react();
      });
      const stopStore = store.subscribe(react);
      react();
      void startUp();
      return () => {
        mounted = false;
        stopVault();
        stopStore();
        stopSystemTheme?.();
        if (resumeTimer !== null) clearInterval(resumeTimer);
        resumeTimer = null;
      };
    },
    ensureSignedIn,
    async requestSignIn() {
      if (!(await ensureSignedIn())) apply({ type: 'sign-in-overlay', shown: true });
    },
    attachAuthenticated,
    openOffline,
    async lock() {
      settingsRead = false;
      try {
        await vault.lock();
      } finally {
        // With the system password required, the stored session stays for the next resume.
        if (!(await shell.requireTouchId().catch(() => false))) await shell.clearResumeRecord().catch(() => undefined);
      }
    },
    async signOut(options) {
      try {
        await vault.signOut(options);
      } catch (error) {
        if (sessionOpen()) throw error;
        shell.log('Server sign-out failed:', error);
      }
      settingsRead = false;
      apply({ type: 'signed-out' });
    },
    async discardBlocked() {
      await vault.discardBlocked();
      apply({ type: 'has-vault', value: false });
    },
    setTheme(theme) {
      apply({ type: 'theme', theme });
      void writeGeneral('theme', theme, 'Failed to persist theme setting:');
    },
    // The account keeps the language for every device: the interface switches only once it is stored, and a
    // failure reaches the caller, which says so.
    async setLanguage(language) {
      const settings = await client.getSettings();
      await client.updateSettings({ general: { ...general(settings), language } });
      apply({ type: 'language', language });
    },
    hideSignInOverlay: () => apply({ type: 'sign-in-overlay', shown: false }),
    closeSettings: () => apply({ type: 'settings', open: false }),
    closeFeedback: () => apply({ type: 'feedback', open: false }),
    menuAction(id) {
      // Another dialog open makes the page inert: neither dialog opens over it.
      if (id === 'settings' && !shell.hasOpenDialog()) apply({ type: 'settings', open: true, pane: null });
      else if (id === 'help') {
        shell
          .openExternalUrl(`${client.publicOrigin}/support`)
          .catch((error: unknown) => shell.log('[help] failed to open:', error));
      } else if (id === 'feedback' && !shell.hasOpenDialog()) apply({ type: 'feedback', open: true });
    },
    setForeground(visible) {
      vault.setForeground(visible);
      if (visible) void ensureSignedIn();
    },
    online() {
      void ensureSignedIn();
      vault.retrySync();
    },
  };
}
