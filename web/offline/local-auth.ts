import { Translator } from '../i18n';

/** The outcome of asking the computer's owner to prove their presence. */
export type LocalAuthOutcome = 'ok' | 'canceled' | 'failed' | 'unavailable';

/** Calls the host's `local_auth_authenticate` with the prompt's reason. */
export type LocalAuthInvoke = (reason: string) => Promise<unknown>;

const REFUSALS: readonly LocalAuthOutcome[] = ['canceled', 'failed', 'unavailable'];

function refusalOf(error: unknown): LocalAuthOutcome {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return REFUSALS.find((word) => word === text) ?? 'failed';
}

/**
 * Asks for the system password (polkit's prompt) and turns the answer into one of four words; never rejects.
 * Any rejection that is not one of the host's three words counts as "failed".
 */
export async function authenticateLocally(
  invoke: LocalAuthInvoke,
  reason: string = Translator.t('startup.touchIdReason'),
): Promise<LocalAuthOutcome> {
  try {
    await invoke(reason);
    return 'ok';
  } catch (error: unknown) {
    return refusalOf(error);
  }
}
