// How strong a new passphrase looks: a score out of 100 and the level the meter shows.

import { MIN_PASSWORD_LENGTH } from '../client';

export type StrengthLevel = 'weak' | 'medium' | 'strong';

export interface Strength {
  readonly score: number;
  readonly level: StrengthLevel;
  /** The bar's width in percent. */
  readonly width: number;
}

export function passwordStrength(value: string): Strength {
  const length = [...value].length;
  let score = length >= MIN_PASSWORD_LENGTH ? 25 : length >= 8 ? 10 : 0;
  for (const kind of [/\p{Ll}/u, /\p{Lu}/u, /\p{Nd}/u, /[^\p{Ll}\p{Lu}\p{Nd}]/u]) {
    if (kind.test(value)) score += 15;
  }
  if (length >= 16) score += 15;
  score = Math.min(score, 100);
  const level: StrengthLevel =
    length < MIN_PASSWORD_LENGTH ? 'weak' : score >= 80 ? 'strong' : score >= 50 ? 'medium' : 'weak';
  const shown = level === 'weak' ? Math.min(score, 30) : score;
  return { score, level, width: Math.min(Math.max(shown, 8), 100) };
}
