// The blocked-vault screen's explanation of why the offline notes could not be opened.

import { Translator } from '../i18n';

type Translate = (key: string) => string;

const SCREEN_TEXT_KEYS: Readonly<Record<string, string>> = {
  MISSING_KEY: 'vault.blocked.missingKey',
  INVALID_KEY: 'vault.blocked.missingKey',
  OPEN_FAILED: 'vault.blocked.openFailed',
  SECURE_STORAGE: 'vault.blocked.secureStorage',
  IO: 'vault.blocked.io',
  INVALID_PATH: 'vault.blocked.io',
  ALREADY_OPEN: 'vault.blocked.alreadyOpen',
  DISK_FULL: 'vault.blocked.diskFull',
  CORRUPT: 'vault.blocked.damaged',
};

/** A vault error code as the user reads it; any other failure text is shown as it is. */
export function blockedVaultMessage(text: string, t: Translate = (key) => Translator.t(key)): string {
  const key = Object.hasOwn(SCREEN_TEXT_KEYS, text) ? SCREEN_TEXT_KEYS[text] : undefined;
  return key === undefined ? text : t(key);
}
