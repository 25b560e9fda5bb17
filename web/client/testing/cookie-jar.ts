// A small cookie jar for Node tests, standing in for the host bridge's jar: host-only cookies with Path,
// Max-Age and Expires, enough for the service's session cookies.

interface StoredCookie {
  readonly name: string;
  readonly value: string;
  readonly host: string;
  readonly path: string;
  readonly secure: boolean;
  readonly expiresAt: number | null;
}

function defaultPath(url: URL): string {
  const path = url.pathname;
  if (!path.startsWith('/') || path.lastIndexOf('/') === 0) return '/';
  return path.slice(0, path.lastIndexOf('/'));
}

function pathMatches(requestPath: string, cookiePath: string): boolean {
  if (requestPath === cookiePath) return true;
  if (!requestPath.startsWith(cookiePath)) return false;
  return cookiePath.endsWith('/') || requestPath[cookiePath.length] === '/';
}

export class CookieJar {
  private readonly cookies = new Map<string, StoredCookie>();
  private readonly now: () => number;

  constructor(now: () => number = Date.now) {
    this.now = now;
  }

  /** Takes the Set-Cookie header values of an answer from `url`. */
  store(url: URL, setCookies: readonly string[]): void {
    for (const header of setCookies) this.storeOne(url, header);
  }

  /** The Cookie header for a request to `url`, or null when no cookie applies. */
  cookieHeader(url: URL): string | null {
    const now = this.now();
    const matching = [...this.cookies.values()].filter(
      (cookie) =>
        cookie.host === url.hostname &&
        pathMatches(url.pathname, cookie.path) &&
        (!cookie.secure || url.protocol === 'https:') &&
        (cookie.expiresAt === null || cookie.expiresAt > now),
    );
    // Longer paths first, as browsers send them.
    matching.sort((a, b) => b.path.length - a.path.length);
    return matching.length === 0 ? null : matching.map((cookie) => `${cookie.name}=${cookie.value}`).join('; ');
  }

  names(): string[] {
    return [...this.cookies.values()].map((cookie) => cookie.name);
  }

  private storeOne(url: URL, header: string): void {
    const [pair = '', ...attributes] = header.split(';').map((part) => part.trim());
    const equals = pair.indexOf('=');
    if (equals <= 0) return;
    let path = defaultPath(url);
    let secure = false;
    let expiresAt: number | null = null;
    for (const attribute of attributes) {
      const separator = attribute.indexOf('=');
      const name = (separator < 0 ? attribute : attribute.slice(0, separator)).toLowerCase();
      const value = separator < 0 ? '' : attribute.slice(separator + 1);
      if (name === 'path' && value.startsWith('/')) path = value;
      else if (name === 'secure') secure = true;
      else if (name === 'max-age' && /^-?\d+$/.test(value)) expiresAt = this.now() + Number(value) * 1000;
      else if (name === 'expires' && expiresAt === null && !Number.isNaN(Date.parse(value))) {
        expiresAt = Date.parse(value);
      }
    }
    const cookie: StoredCookie = {
      name: pair.slice(0, equals),
      value: pair.slice(equals + 1),
      host: url.hostname,
      path,
      secure,
      expiresAt,
    };
    const key = `${cookie.host};${cookie.path};${cookie.name}`;
    if (expiresAt !== null && expiresAt <= this.now()) this.cookies.delete(key);
    else this.cookies.set(key, cookie);
  }
}
