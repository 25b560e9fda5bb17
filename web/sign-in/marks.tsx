// The small drawings of the sign-in screens: the providers' marks (our own simplified drawings) and the shield of
// the closing line.

import type { BrowserProvider } from '../client';
import { defineIcon } from '../ui';

export const PROVIDER_NAMES: Readonly<Record<BrowserProvider, string>> = { apple: 'Apple', google: 'Google' };

export const ShieldIcon = defineIcon(13, () => (
  <>
    <path d="M12 3l7 3v5.5c0 4.4-3 8.1-7 9.5-4-1.4-7-5.1-7-9.5V6z" />
    <path d="M9 12l2.2 2.2L15.5 10" />
  </>
));

// An apple: a round body with a bite on its right and a leaf above, in the text colour.
function AppleMark({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M16.4 12.6c0-2.2 1.8-3.3 1.9-3.4-1-1.5-2.6-1.7-3.2-1.7-1.4-.1-2.6.8-3.3.8-.7 0-1.7-.8-2.8-.8-1.5 0-2.8.9-3.6 2.2-1.5 2.6-.4 6.5 1.1 8.6.7 1 1.6 2.2 2.7 2.2 1.1 0 1.5-.7 2.8-.7 1.3 0 1.7.7 2.8.7 1.2 0 1.9-1.1 2.6-2.1.8-1.2 1.2-2.4 1.2-2.4s-2.2-.9-2.2-3.4zM14.3 6.1c.6-.7 1-1.7.9-2.7-.9 0-1.9.6-2.5 1.3-.6.6-1 1.6-.9 2.6 1 .1 1.9-.5 2.5-1.2z"
      />
    </svg>
  );
}

// A "G" drawn as a ring in four colours with its bar.
function GoogleMark({ size }: { size: number }) {
  const ring = { fill: 'none', 'stroke-width': 4 } as const;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path {...ring} stroke="#e94235" d="M18.4 6.6A8.5 8.5 0 0 0 4.6 8" />
      <path {...ring} stroke="#fabb05" d="M4.6 8a8.5 8.5 0 0 0 0 8" />
      <path {...ring} stroke="#34a853" d="M4.6 16a8.5 8.5 0 0 0 13.9 1.3" />
      <path {...ring} stroke="#4285f4" d="M18.5 17.3A8.5 8.5 0 0 0 20.5 12H12" />
    </svg>
  );
}

export function ProviderLogo({ provider, size = 18 }: { provider: BrowserProvider; size?: number }) {
  return (
    <span class={`qm-provider-logo qm-provider-logo-${provider}`}>
      {provider === 'apple' ? <AppleMark size={size} /> : <GoogleMark size={size} />}
    </span>
  );
}
