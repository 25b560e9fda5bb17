// The blocked-vault screen's state: a store over a pure reducer, and a controller that runs "Try again" and the
// removal, one action at a time, reporting each outcome to the store.

import { createStore, type Store } from '../state';

export interface BlockedVaultState {
  /** The removal's confirmation is showing. */
  readonly confirming: boolean;
  /** What the user typed into the confirmation field. */
  readonly typed: string;
  /** An action runs: every button and the field are disabled. */
  readonly busy: boolean;
  /** The failure of the last action, or null. */
  readonly error: string | null;
}

export type BlockedVaultEvent =
  | { readonly type: 'confirmStarted' }
  | { readonly type: 'confirmCancelled' }
  | { readonly type: 'typed'; readonly text: string }
  | { readonly type: 'actionStarted' }
  | { readonly type: 'actionFailed'; readonly message: string }
  | { readonly type: 'actionEnded' }
  | { readonly type: 'reset' };

export const INITIAL_BLOCKED_VAULT_STATE: BlockedVaultState = {
  confirming: false,
  typed: '',
  busy: false,
  error: null,
};

export function reduceBlockedVault(state: BlockedVaultState, event: BlockedVaultEvent): BlockedVaultState {
  switch (event.type) {
    case 'confirmStarted':
      return state.busy ? state : { ...state, confirming: true };
    case 'confirmCancelled':
      return state.busy ? state : { ...state, confirming: false, typed: '' };
    case 'typed':
      return { ...state, typed: event.text };
    case 'actionStarted':
      return { ...state, busy: true, error: null };
    case 'actionFailed':
      return { ...state, busy: false, error: event.message };
    case 'actionEnded':
      return { ...state, busy: false };
    case 'reset':
      return INITIAL_BLOCKED_VAULT_STATE;
  }
}

export type BlockedVaultStore = Store<BlockedVaultState, BlockedVaultEvent>;

export function createBlockedVaultStore(initial: BlockedVaultState = INITIAL_BLOCKED_VAULT_STATE): BlockedVaultStore {
  return createStore(reduceBlockedVault, initial);
}

/** Whether the typed text is the confirmation word, both trimmed and lower-cased by the language's rules. */
export function confirmationMatches(typed: string, word: string, locale: string): boolean {
  return typed.trim().toLocaleLowerCase(locale) === word.trim().toLocaleLowerCase(locale);
}

export interface BlockedVaultController {
  retry(): Promise<void>;
  discard(): Promise<void>;
  startConfirm(): void;
  cancelConfirm(): void;
  type(text: string): void;
}

export function createBlockedVaultController(
  store: BlockedVaultStore,
  actions: { onRetry(): Promise<unknown> | unknown; onDiscard(): Promise<unknown> | unknown },
): BlockedVaultController {
  const run = async (action: () => Promise<unknown> | unknown) => {
    if (store.getSnapshot().busy) return;
    store.apply({ type: 'actionStarted' });
    try {
      await action();
      store.apply({ type: 'actionEnded' });
    } catch (error: unknown) {
      store.apply({ type: 'actionFailed', message: error instanceof Error ? error.message : String(error) });
    }
  };
  return {
    retry: () => run(() => actions.onRetry()),
    discard: () => run(() => actions.onDiscard()),
    startConfirm: () => store.apply({ type: 'confirmStarted' }),
    cancelConfirm: () => store.apply({ type: 'confirmCancelled' }),
    type: (text) => store.apply({ type: 'typed', text }),
  };
}
