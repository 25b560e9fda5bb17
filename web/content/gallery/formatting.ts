// Byte sizes, video durations and the storage rows of the settings dialog, in the interface language.
import { intlLocale, Translator, type TranslatorInstance } from '../../i18n';

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** "1023 B", "1.5 KB", "10 KB"; one decimal below 10, none above; never beyond GB. */
export function formatByteSize(bytes: number, translator: TranslatorInstance = Translator): string {
  const count = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (count < 1024) {
    return translator.t('storage.size', { value: String(Math.trunc(count)), unit: translator.t('storage.units.B') });
  }
  let value = count / 1024;
  let unit = 1;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value < 10 ? 1 : 0;
  const text = new Intl.NumberFormat(intlLocale(translator), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(value);
  return translator.t('storage.size', { value: text, unit: translator.t(`storage.units.${UNITS[unit]}`) });
}

/** "1:05" or "1:02:03"; empty for anything that is not a positive finite number of seconds. */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const whole = Math.max(1, Math.round(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

export type StorageKind = 'notes' | 'previews' | 'files';

export interface StorageAmount {
  readonly count: number;
  readonly bytes: number;
}

/** The value of a storage row: "None", or the count with the formatted size. */
export function storageRowValue(
  kind: StorageKind,
  amount: StorageAmount,
  translator: TranslatorInstance = Translator,
): string {
  if (amount.count === 0) return translator.t('storage.none');
  return translator.t(`storage.value.${kind}`, { count: amount.count, size: formatByteSize(amount.bytes, translator) });
}

/** What a cleared storage row reports. */
export function storageClearedMessage(
  kind: StorageKind,
  amount: StorageAmount,
  translator: TranslatorInstance = Translator,
): string {
  return translator.t(`storage.cleared.${kind}`, {
    count: amount.count,
    size: formatByteSize(amount.bytes, translator),
  });
}
