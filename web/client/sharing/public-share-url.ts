// The address of a public link: the public origin, "/p/", the link's id, and the 32-byte secret in the fragment
// (URL-safe Base64 without padding), which browsers never send to the service.

const SECRET_LENGTH = 32;

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function base64UrlDecode(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('Invalid base64url text');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  const binary = atob(padded);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function publicShareUrl(publicOrigin: string, publicShareId: string, secret: Uint8Array): string {
  return `${publicOrigin.replace(/\/+$/, '')}/p/${publicShareId}#${base64UrlEncode(secret)}`;
}

/** The link id and secret of a link address; null for anything that is not one. */
export function parsePublicShareUrl(url: string): { publicShareId: string; secret: Uint8Array } | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  const match = /^\/p\/([0-9a-fA-F-]{36})$/.exec(parsed.pathname);
  const fragment = parsed.hash.slice(1);
  if (!match?.[1] || fragment.length !== 43) return null;
  try {
    const secret = base64UrlDecode(fragment);
    return secret.length === SECRET_LENGTH ? { publicShareId: match[1].toLowerCase(), secret } : null;
  } catch {
    return null;
  }
}
