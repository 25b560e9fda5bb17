import { bridgeSignInHost, nativeOpener } from '../auth';
import { captureImporter, notifyCapture } from '../capture';
import { printNote } from '../content';
import { getQuillmarkClient, type QuillmarkClient } from '../client';
import { setUiLanguage, storedLanguage, Translator } from '../i18n';
import { authenticateLocally } from '../offline';
import { createAppController, type SessionClientPort, type ShellPort } from './app-controller';
import { AppView, type AppServices } from './AppRoot';
import {
  bridge,
  getCurrentWindow,
  invokeNative,
  listenNative,
  listenQuitRequested,
  onDeepLink,
  openExternalUrl,
  registerQuitSaver,
  saveFileWithDialog,
  setMenuEnabled,
  startWorkspaceAutoLock,
  subscribeMenuActions,
  windowLayout,
} from '../shell';
import { mainVaultSession } from '../vault';
import { createShellVaultSession } from './vault-session';

// The main window's code: its root over the page's real services (the bridge, the service client, the document).

// The page's one client; outside the application (no host connected) there is none and every call fails.
function pageClient(): QuillmarkClient | null {
  try {
    return getQuillmarkClient();
  } catch {
    return null;
  }
}

function clientPort(): SessionClientPort {
  const client = () => getQuillmarkClient();
  return {
    checkSessionFromCookie: async () => client().auth.checkSessionFromCookie(),
    tryResumeShortLivedSession: async (session) => client().auth.tryResumeShortLivedSession(session),
    isAuthenticated: () => pageClient()?.isAuthenticated() ?? false,
    getSettings: () => client().auth.getSettings(),
    updateSettings: (settings) => client().auth.updateSettings(settings),
    get publicOrigin() {
      return pageClient()?.getConfig().publicOrigin ?? '';
    },
  };
}

// The system's appearance, as the web view reports it (the desktop's dark style); none outside a browser.
const darkQuery = (): MediaQueryList | null =>
  typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;

export const pageShellPort: ShellPort = {
  requireTouchId: async () => (await invokeNative('device_prefs_get_require_touch_id')) === true,
  resumeRecordStored: async () => {
    const record = await invokeNative('session_resume_load');
    return typeof record === 'string' && record !== '';
  },
  authenticate: (reason) =>
    authenticateLocally((text) => invokeNative('local_auth_authenticate', { reason: text }), reason),
  clearLegacyCookies: () => invokeNative('cookie_jar_clear_legacy_cache'),
  clearResumeRecord: () => invokeNative('session_resume_clear'),
  setSessionUnlocked: (unlocked) => invokeNative('privacy_overlay_set_session_unlocked', { unlocked }),
  setMenuEnabled: (id, enabled) => invokeNative('menu_set_enabled', { id, enabled }),
  openExternalUrl: (url) => openExternalUrl(url),
  applyWindowLayout: (layout) => windowLayout.applyWindowLayout(layout),
  setWindowTheme: (theme) => getCurrentWindow().setTheme(theme),
  applyPageTheme: (theme) => {
    const root = document.documentElement;
    root.dataset['theme'] = theme;
    root.style.colorScheme = theme;
  },
  systemPrefersDark: () => darkQuery()?.matches ?? false,
  onSystemThemeChange: (listener) => {
    const query = darkQuery();
    query?.addEventListener('change', listener);
    return () => query?.removeEventListener('change', listener);
  },
  setUiLanguage: (language) => setUiLanguage(language),
  hasOpenDialog: () => document.querySelector('[role="dialog"], .confirm-backdrop') !== null,
  translate: (key) => Translator.t(key),
  log: (message, error) => console.error(message, error),
};

export function createMainWindowServices(): AppServices {
  const window = getCurrentWindow();
  return {
    controller: createAppController({
      // Outside the application (no host) the shell's own stand-in: locked, with no vault.
      vault: mainVaultSession() ?? createShellVaultSession(),
      client: clientPort(),
      shell: pageShellPort,
      initialLanguage: storedLanguage() ?? null,
    }),
    client: pageClient,
    drops: {
      document,
      onNativeDrag: (handler) => window.onDragDropEvent(handler),
      devicePixelRatio: () => globalThis.devicePixelRatio,
      capturePaths: (paths) => invokeNative('capture_paths', { paths: [...paths] }),
      captureText: (text) => invokeNative('capture_text', { title: '', text, capturedAt: null }),
    },
    subscribeMenuActions: (handler) => subscribeMenuActions(handler),
    onCaptureFailed: (handler) => listenNative('capture-failed', (event) => handler(event.payload)),
    listenQuitRequested,
    startDragging: () => void window.startDragging().catch(() => undefined),
    notify: (message) => notifyCapture(message),
    workspace: {
      subscribeMenuActions: (handler) => subscribeMenuActions(handler),
      setMenuEnabled: (id, enabled) => setMenuEnabled(id, enabled),
      onNoteLink: (handler) => onDeepLink((link) => (link.kind === 'note' ? handler(link.id) : undefined)),
      printNote: (model) => printNote(model, (command, args) => invokeNative(command, args)),
      saveFile: (name, data) => saveFileWithDialog(bridge, name, data),
      openExternalUrl: (url) => openExternalUrl(url),
      startAutoLock: (lock) => startWorkspaceAutoLock(lock),
      registerQuitSaver: (save) => registerQuitSaver(save),
      captures: captureImporter(),
    },
    signInHost: {
      opener: nativeOpener(bridgeSignInHost(bridge)),
      fitWindow: (height, allowShrink) => windowLayout.fitSignInWindow(height, allowShrink),
      openUrl: (url) => openExternalUrl(url),
    },
  };
}

// One set of services for the page's life.
let services: AppServices | null = null;

export default function AppRoot() {
  services ??= createMainWindowServices();
  return <AppView services={services} />;
}
