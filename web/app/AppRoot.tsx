import { useEffect } from 'preact/hooks';

import { captureErrorMessage, notifyCapture } from '../capture';
import type { QuillmarkClient } from '../client';
import { useTranslator } from '../i18n';
import { SettingsDialog, FeedbackDialog } from '../settings';
import { SignInScreen, type SignInHost } from '../sign-in';
import { BlockedVaultScreen } from '../vault';
import { UpdatesPanel } from '../updates';
import { WorkspaceView, type WorkspaceShellPorts } from '../workspace';
import { chooseScreen } from './app-state';
import type { AppController } from './app-controller';
import { type DropCaptureDependencies, installDropCapture, type Unsubscribe } from '../shell';
import { useStore } from '../state';
import './AppRoot.css';

// The main window's root. How every screen is built:
//
// - A screen lives in its subsystem's folder and is exported by that folder's index.ts; this root mounts each one
//   through that single module, with the props the screen documents.
// - A screen's state is a store (getSnapshot, subscribe, apply(event) over a pure reducer; shell/store.ts) that
//   components read with `useStore`. Effects (the bridge, the service client, timers, the document) live in a
//   controller that a factory builds from adapters, so tests pass fakes. Components only read stores and call
//   controllers.
// - Colours, radii and fonts are tokens of the one style sheet (src/main.css), light and dark by the root's
//   data-theme; each screen adds its own sheet next to its component.
//
// This root's controller (app-controller.ts) starts the session, picks the screen from the vault session's phase
// and the start-up phase (app-state.ts), and reacts to the session; the root itself wires the page-wide handlers
// that live as long as it does: dropped files and text, capture failures, menu actions and the quit handshake.

/** What the root wires at mount besides its controller; the page's real ones are in App.tsx. */
export interface AppServices {
  readonly controller: AppController;
  readonly client: () => QuillmarkClient | null;
  readonly drops: Omit<DropCaptureDependencies, 'reportFailure'>;
  subscribeMenuActions(handler: (id: string) => void): Promise<Unsubscribe>;
  onCaptureFailed(handler: (code: unknown) => void): Promise<Unsubscribe>;
  listenQuitRequested(): Promise<Unsubscribe>;
  startDragging(): void;
  readonly notify?: (message: string) => void;
  /** The menu bar and note links as the workspace uses them. */
  readonly workspace?: WorkspaceShellPorts;
  /** The provider sign-in window, the window fitting and the browser, as the sign-in screen uses them. */
  readonly signInHost?: SignInHost;
}

function subscribeWhileMounted(subscribe: () => Promise<Unsubscribe>, what: string): () => void {
  let stop: Unsubscribe | null = null;
  let mounted = true;
  subscribe()
    .then((unsubscribe) => (mounted ? (stop = unsubscribe) : unsubscribe()))
    .catch((error: unknown) => console.error(`Could not listen for ${what}:`, error));
  return () => {
    mounted = false;
    stop?.();
  };
}

export function AppView({ services }: { services: AppServices }) {
  const { controller } = services;
  const state = useStore(controller.store);
  const vault = useStore(controller.vault);
  const { t } = useTranslator();

  useEffect(() => controller.start(), [controller]);

  useEffect(() => {
    const notify = services.notify ?? notifyCapture;
    const reportFailure = (error: unknown) => notify(captureErrorMessage(error));
    const removeDrops = installDropCapture({ ...services.drops, reportFailure });
    const stops = [
      subscribeWhileMounted(() => services.onCaptureFailed(reportFailure), 'capture failures'),
      subscribeWhileMounted(() => services.subscribeMenuActions((id) => controller.menuAction(id)), 'menu actions'),
      subscribeWhileMounted(() => services.listenQuitRequested(), 'the quit request'),
    ];
    const visibility = () => controller.setForeground(document.visibilityState === 'visible');
    const online = () => controller.online();
    visibility();
    document.addEventListener('visibilitychange', visibility);
    window.addEventListener('online', online);
    return () => {
      removeDrops();
      for (const stop of stops) stop();
      document.removeEventListener('visibilitychange', visibility);
      window.removeEventListener('online', online);
    };
  }, [services, controller]);

  const screen = chooseScreen(state.boot, vault.phase);
  const client = services.client();
  const onTitlebarPress = (event: MouseEvent) => {
    if (event.button === 0) services.startDragging();
  };

  return (
    <div class={screen === 'workspace' ? 'app' : 'app app--login'}>
      <div class="titlebar" onMouseDown={onTitlebarPress} />
      {screen === 'workspace' && vault.repository !== undefined && (
        <>
          <WorkspaceView
            client={client}
            repository={vault.repository}
            sync={vault.sync}
            syncMessage={vault.message}
            onRetrySync={() => controller.vault.retrySync()}
            onRequestSignIn={() => void controller.requestSignIn()}
            onLock={() => controller.lock()}
            onSignOut={(options) => controller.signOut(options)}
            theme={state.theme}
            setTheme={(theme) => controller.setTheme(theme)}
            shell={services.workspace}
          />
          {state.signInOverlay && (
            <div class="signin-overlay">
              <SignInScreen
                client={client}
                onSignedIn={() => controller.attachAuthenticated()}
                onCancel={() => controller.hideSignInOverlay()}
                host={services.signInHost}
              />
            </div>
          )}
        </>
      )}
      {screen === 'blocked' && (
        <BlockedVaultScreen
          message={vault.message ?? ''}
          unreadable={vault.unreadable === true}
          onRetry={() => controller.openOffline()}
          onDiscard={() => controller.discardBlocked()}
        />
      )}
      {screen === 'boot' && (
        <div class="boot">
          <div class="spinner" role="progressbar" aria-label={t('startup.opening')} />
          <p>{t('startup.opening')}</p>
        </div>
      )}
      {screen === 'sign-in' && (
        <SignInScreen
          client={client}
          onSignedIn={() => controller.attachAuthenticated()}
          onOpenOffline={state.hasVault ? () => void controller.openOffline() : undefined}
          {...(vault.unlockRefused === 'unavailable' || vault.unlockRefused === 'failed'
            ? {
                offlineNotice: t(
                  vault.unlockRefused === 'unavailable' ? 'signIn.offlineUnavailable' : 'signIn.offlineRefused',
                ),
              }
            : {})}
          host={services.signInHost}
        />
      )}
      <SettingsDialog
        open={state.settings.open}
        initialPane={state.settings.pane}
        onClose={() => controller.closeSettings()}
        client={client}
        signedIn={state.signedIn}
        repository={vault.phase === 'open' ? vault.repository : null}
        onLanguageChange={(language) => controller.setLanguage(language)}
      />
      <FeedbackDialog
        open={state.feedbackOpen && state.signedIn}
        client={client}
        onClose={() => controller.closeFeedback()}
      />
      <UpdatesPanel />
    </div>
  );
}
