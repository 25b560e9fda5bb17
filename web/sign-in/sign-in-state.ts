// The sign-in screen's own state, as a pure reducer: which form shows, what it is prefilled with, the form's
// progress and error line, and the counters that restart the shake animations. The web sign-in flow keeps its
// stages in a store of its own (auth/web-sign-in-flow.ts).

export type SignInMode = 'signin' | 'signup' | 'verify';

export interface CreateStepState {
  readonly username: string;
  /** The user typed a username; a suggestion arriving later no longer replaces it. */
  readonly typed: boolean;
  readonly error: string | null;
}

export interface SignInScreenState {
  readonly mode: SignInMode;
  /** What the sign-in form (or the sign-up form's e-mail) starts with. */
  readonly identifier: string;
  /** Changes whenever the form starts afresh with the identifier. */
  readonly prefill: number;
  /** The address waiting for its verification e-mail to be opened. */
  readonly verifyEmail: string | null;
  /** The shown form's request is running. */
  readonly busy: boolean;
  readonly error: string | null;
  /** Restarts the sign-in fields' shake. */
  readonly shake: number;
  readonly resend: 'idle' | 'sending' | 'sent';
  readonly create: CreateStepState;
  /** Restarts the passphrase field's shake. */
  readonly passphraseShake: number;
}

export type SignInScreenEvent =
  | { readonly type: 'show-sign-in'; readonly identifier?: string }
  | { readonly type: 'show-sign-up'; readonly identifier: string }
  | { readonly type: 'show-verify'; readonly email: string }
  | { readonly type: 'working' }
  | { readonly type: 'failed'; readonly message: string; readonly shake?: boolean }
  | { readonly type: 'resend-started' }
  | { readonly type: 'resend-sent' }
  | { readonly type: 'resend-failed'; readonly message: string }
  | { readonly type: 'create-username'; readonly username: string; readonly typed: boolean }
  | { readonly type: 'create-error'; readonly message: string | null }
  | { readonly type: 'stage-changed' }
  | { readonly type: 'passphrase-shake' };

const FRESH_CREATE: CreateStepState = { username: '', typed: false, error: null };

export const initialSignInScreenState: SignInScreenState = {
  mode: 'signin',
  identifier: '',
  prefill: 0,
  verifyEmail: null,
  busy: false,
  error: null,
  shake: 0,
  resend: 'idle',
  create: FRESH_CREATE,
  passphraseShake: 0,
};

const FORM_RESET = { busy: false, error: null, resend: 'idle' } as const;

export function reduceSignInScreen(state: SignInScreenState, event: SignInScreenEvent): SignInScreenState {
  switch (event.type) {
    case 'show-sign-in':
      return {
        ...state,
        ...FORM_RESET,
        mode: 'signin',
        identifier: event.identifier ?? state.identifier,
        prefill: state.prefill + 1,
      };
    case 'show-sign-up':
      return { ...state, ...FORM_RESET, mode: 'signup', identifier: event.identifier };
    case 'show-verify':
      return { ...state, ...FORM_RESET, mode: 'verify', verifyEmail: event.email, identifier: event.email };
    case 'working':
      return { ...state, busy: true, error: null };
    case 'failed':
      return {
        ...state,
        busy: false,
        error: event.message,
        shake: event.shake === true ? state.shake + 1 : state.shake,
      };
    case 'resend-started':
      return { ...state, resend: 'sending', error: null };
    case 'resend-sent':
      return { ...state, resend: 'sent' };
    case 'resend-failed':
      return { ...state, resend: 'idle', error: event.message };
    case 'create-username':
      return { ...state, create: { ...state.create, username: event.username, typed: event.typed } };
    case 'create-error':
      return state.create.error === event.message
        ? state
        : { ...state, create: { ...state.create, error: event.message } };
    case 'stage-changed':
      return state.create === FRESH_CREATE ? state : { ...state, create: FRESH_CREATE };
    case 'passphrase-shake':
      return { ...state, passphraseShake: state.passphraseShake + 1 };
  }
}

/** The steps in their order; moving to a later one slides forward, to an earlier one back. */
export const STEP_ORDER = ['signin', 'signup', 'verify', 'waiting', 'decide', 'unlock', 'create'] as const;
export type AuthStepName = (typeof STEP_ORDER)[number];

export function stepDirection(previous: AuthStepName | null, next: AuthStepName): 'forward' | 'back' {
  if (previous === null) return 'forward';
  return STEP_ORDER.indexOf(next) >= STEP_ORDER.indexOf(previous) ? 'forward' : 'back';
}
