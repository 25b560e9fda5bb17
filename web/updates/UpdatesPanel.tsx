import { createPortal, useEffect, useMemo, useRef, useSyncExternalStore } from 'preact/compat';

import { intlLocale, useTranslator } from '../i18n';
import { CHECK_UPDATES_ACTION, subscribeMenuActions as subscribePageMenuActions, type Unsubscribe } from '../shell';
import { createUpdateController } from './create-update-controller';
import type { UpdateController, UpdateSnapshot } from './update-controller';
import './updates.css';

// The update notice at the bottom of the main window and the update dialog. The panel schedules the checks:
// 10 seconds after it mounts, every minute, whenever the page becomes visible, and when the menu asks.

export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_TICK_MS = 60_000;

export interface UpdatesPanelProps {
  /** A controller to use; the panel builds one wired to the page's services when none is given. */
  readonly updates?: UpdateController;
  /** The menu's actions; the page's own subscription when not given. */
  readonly subscribeMenuActions?: (handler: (id: string) => void) => Promise<Unsubscribe>;
}

function useSchedule(controller: UpdateController, subscribe: UpdatesPanelProps['subscribeMenuActions']) {
  useEffect(() => {
    const first = setTimeout(() => void controller.check(), FIRST_CHECK_DELAY_MS);
    const tick = setInterval(() => void controller.check(), CHECK_TICK_MS);
    const onVisibility = () => {
      if (document.visibilityState === 'visible') void controller.check();
    };
    document.addEventListener('visibilitychange', onVisibility);
    let mounted = true;
    let stop: Unsubscribe | null = null;
    (subscribe ?? subscribePageMenuActions)((id) => {
      if (id === CHECK_UPDATES_ACTION) void controller.check(true);
    })
      .then((unsubscribe) => (mounted ? (stop = unsubscribe) : unsubscribe()))
      .catch((error: unknown) => console.error('Could not listen for the menu:', error));
    return () => {
      mounted = false;
      clearTimeout(first);
      clearInterval(tick);
      document.removeEventListener('visibilitychange', onVisibility);
      stop?.();
    };
  }, [controller, subscribe]);
}

function UpdateNotice({ state, controller }: { state: UpdateSnapshot; controller: UpdateController }) {
  const { t } = useTranslator();
  const ready = state.phase === 'ready' || state.phase === 'installed';
  return (
    <div class="update-notice" role="status">
      <span class="update-notice__text">
        {ready ? t('updates.notice.ready') : t('updates.notice.available', { version: state.version ?? '' })}
      </span>
      <button type="button" class="btn-secondary" onClick={controller.show}>
        {t('updates.notice.view')}
      </button>
      <button
        type="button"
        class="btn-secondary"
        aria-label={t('updates.notice.remindLater')}
        onClick={controller.dismiss}
      >
        ×
      </button>
    </div>
  );
}

function statusLine(state: UpdateSnapshot, t: ReturnType<typeof useTranslator>['t']): string {
  switch (state.phase) {
    case 'idle':
      return '';
    case 'checking':
      return t('updates.dialog.checking');
    case 'current':
      return t('updates.dialog.current');
    case 'available':
      return t('updates.dialog.available');
    case 'downloading': {
      const text = t('updates.dialog.downloading');
      if (state.total === undefined || state.total === 0) return text;
      const share = Math.min(1, state.received / state.total);
      const percent = new Intl.NumberFormat(intlLocale(), { style: 'percent', maximumFractionDigits: 0 }).format(share);
      return `${text} ${percent}`;
    }
    case 'ready':
    case 'installed':
      return t('updates.dialog.ready');
    case 'installing':
      return t('updates.dialog.installing');
  }
}

function enabledButtons(panel: HTMLElement): HTMLButtonElement[] {
  return [...panel.querySelectorAll<HTMLButtonElement>('button')].filter((button) => !button.disabled);
}

function UpdateDialog({ state, controller }: { state: UpdateSnapshot; controller: UpdateController }) {
  const { t } = useTranslator();
  const panel = useRef<HTMLDivElement>(null);

  // Modal while open: the page root is inert, the focus moves into the panel and comes back when it closes.
  useEffect(() => {
    const root = document.getElementById('root');
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    root?.setAttribute('inert', '');
    panel.current?.focus();
    return () => {
      root?.removeAttribute('inert');
      previous?.focus();
    };
  }, []);

  // A button that goes with the phase (Download, Restart) takes the focus with it: the panel keeps it, so Escape
  // and Tab still reach the dialog.
  useEffect(() => {
    const current = panel.current;
    if (current !== null && !current.contains(document.activeElement)) current.focus();
  }, [state.phase]);

  const onKeyDown = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      controller.hide();
      return;
    }
    if (event.key !== 'Tab' || panel.current === null) return;
    const buttons = enabledButtons(panel.current);
    const active = document.activeElement;
    if (buttons.length === 0) {
      event.preventDefault();
      return;
    }
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (event.shiftKey && (active === first || active === panel.current)) {
      event.preventDefault();
      last?.focus();
    } else if (!event.shiftKey && (active === last || active === panel.current)) {
      event.preventDefault();
      first?.focus();
    }
  };

  const { phase, error } = state;
  const line = statusLine(state, t);
  return (
    <div class="confirm-backdrop update-backdrop">
      <div
        ref={panel}
        class="confirm-dialog update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-title"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <h2 id="update-title">
          {state.version !== undefined
            ? t('updates.dialog.title', { version: state.version })
            : t('updates.dialog.fallbackTitle')}
        </h2>
        <div class="update-status" aria-live="polite">
          {line !== '' && <p class="update-status__line">{line}</p>}
          {phase === 'downloading' && (
            <progress
              class="update-progress"
              aria-label={t('updates.dialog.progressLabel')}
              max={state.total ?? undefined}
              value={state.total !== undefined ? Math.min(state.received, state.total) : undefined}
            />
          )}
        </div>
        {state.notes !== undefined && <div class="update-notes">{state.notes}</div>}
        {error !== undefined && (
          <p class="update-error" role="alert">
            {error}
          </p>
        )}
        <div class="confirm-actions">
          {phase !== 'installing' && (
            <button type="button" class="btn-secondary" onClick={controller.hide}>
              {t('updates.dialog.close')}
            </button>
          )}
          {phase === 'available' && (
            <>
              <button type="button" class="btn-secondary" onClick={controller.skip}>
                {t('updates.dialog.skip')}
              </button>
              <button type="button" class="btn-secondary" onClick={controller.dismiss}>
                {t('updates.dialog.remindLater')}
              </button>
              <button type="button" class="btn-primary btn-compact" onClick={() => void controller.download()}>
                {t('updates.dialog.download')}
              </button>
            </>
          )}
          {(phase === 'ready' || phase === 'installed') && (
            <button type="button" class="btn-primary btn-compact" onClick={() => void controller.installAndRestart()}>
              {t('updates.dialog.restart')}
            </button>
          )}
          {error !== undefined && (phase === 'idle' || phase === 'current') && (
            <button type="button" class="btn-secondary" onClick={() => void controller.check(true)}>
              {t('updates.dialog.retry')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function UpdatesPanel({ updates, subscribeMenuActions }: UpdatesPanelProps) {
  const controller = useMemo(() => updates ?? createUpdateController(), [updates]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  useSchedule(controller, subscribeMenuActions);
  return (
    <>
      {state.notice && !state.dialog && <UpdateNotice state={state} controller={controller} />}
      {state.dialog && createPortal(<UpdateDialog state={state} controller={controller} />, document.body)}
    </>
  );
}
