// What a feedback message sends besides its text: a one-line summary and the program and system it came from.

export const FEEDBACK_MAX_LENGTH = 5000;
const SUMMARY_LENGTH = 120;
const SUMMARY_CUT = 117;
const ELLIPSIS = '…';

/** The message itself up to 120 UTF-16 units, else its first 117 units and "…" (never half a surrogate pair). */
export function feedbackSummary(message: string): string {
  if (message.length <= SUMMARY_LENGTH) return message;
  let cut = SUMMARY_CUT;
  const last = message.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return `${message.slice(0, cut)}${ELLIPSIS}`;
}

/** The platform part of the web view's user agent ("Linux x86_64"), or "unknown". */
export function systemOfUserAgent(userAgent: string): string {
  const platform = /\(([^)]*)\)/.exec(userAgent)?.[1] ?? '';
  const linux = platform
    .split(';')
    .map((part) => part.trim())
    .find((part) => /^Linux\b/.test(part));
  return linux ?? 'unknown';
}

export function feedbackDescription(message: string, version: string, userAgent: string): string {
  return `${message}\n\n— Quillmark for Linux ${version}, ${systemOfUserAgent(userAgent)}`;
}
