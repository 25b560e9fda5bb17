// What the main window's root holds, as a pure reducer, and which screen it shows.

export type BootPhase = 'loading' | 'signed-out';
export type ThemeChoice = 'auto' | 'light' | 'dark';
export type VaultPhase = 'locked' | 'opening' | 'open' | 'blocked';

/** The screens of the main window, in the order they are chosen. */
export type Screen = 'workspace' | 'blocked' | 'boot' | 'sign-in';

export interface AppState {
  readonly boot: BootPhase;
  readonly hasVault: boolean;
  /** The sign-in screen over the open workspace (the service session was lost). */
  readonly signInOverlay: boolean;
  /** The vault session is open and the service client holds an authenticated session. */
  readonly signedIn: boolean;
  readonly theme: ThemeChoice;
  readonly themeReady: boolean;
  readonly language: string | null;
  readonly settings: { readonly open: boolean; readonly pane: string | null };
  readonly feedbackOpen: boolean;
}

export type AppEvent =
  | { type: 'booted' }
  | { type: 'has-vault'; value: boolean }
  | { type: 'sign-in-overlay'; shown: boolean }
  | { type: 'signed-in'; value: boolean }
  | { type: 'theme'; theme: ThemeChoice }
  | { type: 'theme-ready' }
  | { type: 'language'; language: string | null }
  | { type: 'settings'; open: boolean; pane?: string | null }
  | { type: 'feedback'; open: boolean }
  | { type: 'signed-out' };

export function initialAppState(language: string | null): AppState {
  return {
    boot: 'loading',
    hasVault: false,
    signInOverlay: false,
    signedIn: false,
    theme: 'auto',
    themeReady: false,
    language,
    settings: { open: false, pane: null },
    feedbackOpen: false,
  };
}

export function reduceApp(state: AppState, event: AppEvent): AppState {
  switch (event.type) {
    case 'booted':
      return state.boot === 'signed-out' ? state : { ...state, boot: 'signed-out' };
    case 'has-vault':
      return state.hasVault === event.value ? state : { ...state, hasVault: event.value };
    case 'sign-in-overlay':
      return state.signInOverlay === event.shown ? state : { ...state, signInOverlay: event.shown };
    case 'signed-in':
      return state.signedIn === event.value ? state : { ...state, signedIn: event.value };
    case 'theme':
      return state.theme === event.theme ? state : { ...state, theme: event.theme };
    case 'theme-ready':
      return state.themeReady ? state : { ...state, themeReady: true };
    case 'language':
      return state.language === event.language ? state : { ...state, language: event.language };
    case 'settings':
      return {
        ...state,
        settings: { open: event.open, pane: event.open ? (event.pane ?? null) : state.settings.pane },
      };
    case 'feedback':
      return state.feedbackOpen === event.open ? state : { ...state, feedbackOpen: event.open };
    case 'signed-out':
      return { ...state, language: null, hasVault: false, signedIn: false };
  }
}

/** The vault session's phase decides, once start-up has finished; until then the boot spinner shows. */
export function chooseScreen(boot: BootPhase, vault: VaultPhase): Screen {
  if (vault === 'open') return 'workspace';
  if (vault === 'blocked') return 'blocked';
  if (boot === 'loading' || vault === 'opening') return 'boot';
  return 'sign-in';
}
