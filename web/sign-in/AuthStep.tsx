import { createContext, type ComponentChild, type ComponentChildren } from 'preact';
import { useContext, useEffect, useLayoutEffect, useRef } from 'preact/hooks';

import { useTranslator } from '../i18n';
import { LogoMark, WarningIcon } from '../ui';
import { ShieldIcon } from './marks';
import { stepDirection, type AuthStepName } from './sign-in-state';

/** What every step of one screen shares: the step shown last (for the slide's direction) and the window fitting. */
export interface AuthStepFrame {
  readonly memory: { last: AuthStepName | null };
  /** Fits the sign-in window to a step's height; unused inside the overlay over the workspace. */
  readonly fitWindow: (height: number, allowShrink: boolean) => unknown;
}

export const AuthStepContext = createContext<AuthStepFrame>({ memory: { last: null }, fitWindow: () => undefined });

export interface AuthStepProps {
  readonly step: AuthStepName;
  readonly title: ComponentChild;
  readonly subtitle?: ComponentChild;
  readonly badge?: ComponentChild;
  readonly children?: ComponentChildren;
  readonly footer?: ComponentChild;
  /** Makes the step a form; submitting it calls this instead of navigating. */
  readonly onSubmit?: () => void;
}

const FIRST_FIELD = 'input:not([type="checkbox"]):not([disabled])';

// The page height a step needs: its content, the scroll area's padding, and what the page shows above the scroll
// area (the title bar's strip).
function wantedHeight(scroll: HTMLElement, content: HTMLElement): number {
  const style = getComputedStyle(scroll);
  const above = Math.max(0, window.innerHeight - scroll.clientHeight);
  return content.offsetHeight + (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0) + above;
}

/** The frame of every sign-in step: the heading, the content, the footer and the closing line. */
export function AuthStep({ step, title, subtitle, badge, children, footer, onSubmit }: AuthStepProps) {
  const { t } = useTranslator();
  const frame = useContext(AuthStepContext);
  const scroll = useRef<HTMLDivElement>(null);
  const direction = useRef<{ step: AuthStepName; value: 'forward' | 'back' } | null>(null);
  if (direction.current?.step !== step) {
    direction.current = { step, value: stepDirection(frame.memory.last, step) };
  }

  useLayoutEffect(() => {
    frame.memory.last = step;
    const area = scroll.current;
    if (area === null) return;
    area.scrollTop = 0;
    const first = area.querySelector<HTMLElement>(FIRST_FIELD) ?? area.querySelector<HTMLElement>('[data-autofocus]');
    first?.focus();
  }, [step, frame]);

  useEffect(() => {
    const area = scroll.current;
    const content = area?.firstElementChild;
    if (area === null || !(content instanceof HTMLElement) || area.closest('.signin-overlay') !== null) return;
    void frame.fitWindow(wantedHeight(area, content), true);
    if (typeof ResizeObserver === 'undefined') return;
    // Its first report may already carry a change since the fit above (the provider buttons arriving); a report
    // of the same height changes nothing.
    const observer = new ResizeObserver(() => void frame.fitWindow(wantedHeight(area, content), false));
    observer.observe(content);
    return () => observer.disconnect();
  }, [step, frame]);

  const body = (
    <>
      <header class="auth-head">
        {badge ?? <LogoMark size={64} className="auth-app-icon" decorative />}
        <h1>{title}</h1>
        {subtitle !== undefined && <p class="auth-subtitle">{subtitle}</p>}
      </header>
      {children}
      {footer}
      <p class="auth-foot">
        <ShieldIcon />
        <span>{t('signIn.footer')}</span>
      </p>
    </>
  );
  const stepClass = `auth-step auth-step--${direction.current.value}`;
  return (
    <div class="signin auth">
      <div class="signin-atmosphere" aria-hidden="true" />
      <div class="auth-scroll" ref={scroll}>
        {onSubmit !== undefined ? (
          <form
            key={step}
            class={stepClass}
            data-step={step}
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              onSubmit();
            }}
          >
            {body}
          </form>
        ) : (
          <div key={step} class={stepClass} data-step={step}>
            {body}
          </div>
        )}
      </div>
    </div>
  );
}

/** A step's error line; nothing without a text. */
export function AuthError({ message }: { message: string | null | undefined }) {
  if (message === null || message === undefined || message === '') return null;
  return (
    <p class="auth-error" role="alert">
      <WarningIcon size={15} />
      <span>{message}</span>
    </p>
  );
}
