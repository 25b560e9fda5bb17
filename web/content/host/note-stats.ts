// The status bar's statistics of an open note: its length in characters and the size of its stored body.

/** Bytes of the text encoded as UTF-8, counted without building the encoded copy (bodies reach megabytes). */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export type SizeUnit = 'bytes' | 'kilobytes' | 'megabytes';

const KIB = 1024;

// Making a formatter costs far more than formatting with one, and the status bar formats at every render: one is
// kept per locale.
const oneDecimalFormats = new Map<string, Intl.NumberFormat>();

function oneDecimalFormat(locale: string): Intl.NumberFormat {
  let format = oneDecimalFormats.get(locale);
  if (format === undefined) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    oneDecimalFormats.set(locale, format);
  }
  return format;
}

/** The size in its unit: whole bytes below 1 kB, else kilo- or megabytes with exactly one decimal. */
export function noteSize(bytes: number, locale: string): { unit: SizeUnit; size: string } {
  if (bytes < KIB) return { unit: 'bytes', size: String(bytes) };
  const oneDecimal = oneDecimalFormat(locale);
  if (bytes < KIB * KIB) return { unit: 'kilobytes', size: oneDecimal.format(bytes / KIB) };
  return { unit: 'megabytes', size: oneDecimal.format(bytes / (KIB * KIB)) };
}
