import { render } from 'preact';

import { setUiLanguage, storedLanguage } from '../i18n';
import { bridgeHttpInvoke, connectNativeHost, getQuillmarkClient } from '../client';
import {
  bridge,
  getAppVersion,
  getCurrentWindow,
  getServiceOrigin,
  invokeNative,
  isDrivenByAutomation,
} from '../shell';
import '@fontsource-variable/fraunces/full.css';
import './main.css';

// The entry module, run once per window: the quick-note window loads only its panel and follows the system's
// appearance; the main window loads its root (the "App" chunk) with every screen.

const QUICK_NOTE_WINDOW = 'quick-note';

const container = document.getElementById('root');
if (container === null) {
  // The embedded page always has it; without it there is nowhere to show anything.
  throw new Error('The page has no element with id "root".');
}
// The language chosen earlier on this computer, else the system's, also sets the page's lang attribute.
void setUiLanguage(storedLanguage());

const windowLabel = getCurrentWindow().label;

// The service client reaches the note service only through the host: its HTTP bridge, its session-resume commands
// and its version. Outside the application there is no host to reach it through.
if (windowLabel !== '') {
  connectNativeHost({
    // A request body (an upload) goes to the host as raw bytes beside its request record.
    invokeHttp: bridgeHttpInvoke(bridge),
    invokeSessionResume: (command, args) => invokeNative(command, args ?? {}),
    appVersion: getAppVersion,
    serviceOrigin: getServiceOrigin(),
  });
  // A WebDriver session (end-to-end tests) drives the client directly while no screen offers sign-in; it could
  // run any script in the page anyway, so this adds nothing it could not do.
  if (isDrivenByAutomation()) {
    const automation = Object.freeze({
      getQuillmarkClient,
      // A text into the capture queue, as the quick-note panel saves one (with its time) or a drop does.
      captureText: (title: string, text: string, capturedAt: string | null) =>
        invokeNative('capture_text', { title, text, capturedAt }),
      // The main window's vault session, the one its screens run on.
      mainVaultSession: async () => (await import('../vault')).mainVaultSession(),
      // Holds the note editor's loads behind a gate, so that a test sees the editor pane while it loads or failed to.
      gateNoteEditorLoad: async (gate: (() => Promise<void>) | null) =>
        (await import('../content/host/lazy-note-editor')).gateNoteEditorLoad(gate),
      // The provider sign-in flow over the host's sign-in window, as the sign-in screen runs it.
      webSignInFlow: async (preferCreate: boolean) => {
        const { bridgeSignInHost, createWebSignInFlow, nativeOpener } = await import('../auth');
        return createWebSignInFlow({
          client: getQuillmarkClient(),
          opener: nativeOpener(bridgeSignInHost(bridge)),
          native: true,
          preferCreate: () => preferCreate,
          onSignedIn: () => Promise.resolve(),
          formatError: (error) => (error instanceof Error ? error.message : String(error)),
        });
      },
    });
    Object.defineProperty(window, '__quillmarkAutomation', { value: automation });
  }
}

function followSystemAppearance(root: HTMLElement): void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const apply = () => (root.dataset['theme'] = query?.matches === true ? 'dark' : 'light');
  apply();
  query?.addEventListener('change', apply);
}

/** Mounts the window's interface; resolves once it is rendered. */
export const mounted: Promise<void> = (async () => {
  if (windowLabel === QUICK_NOTE_WINDOW) {
    const { QuickNotePanel } = await import('../capture/QuickNotePanel');
    document.documentElement.classList.add('quick-note-window');
    followSystemAppearance(document.documentElement);
    render(<QuickNotePanel />, container);
    return;
  }
  // The host's menus and toasts follow this page's language; outside the application there is no host to tell.
  if (windowLabel !== '') void import('../i18n').then(({ pushNativeStrings: push }) => push(invokeNative));
  // The main window's vault check and unlock begin while the screens' chunk loads, so that the host opens the vault
  // meanwhile; the screens take their answers.
  if (windowLabel !== '') void import('../vault').then(({ mainVaultSession }) => mainVaultSession()?.beginStartUp());
  const { AppRoot } = await import('../app');
  render(<AppRoot />, container);
})();
