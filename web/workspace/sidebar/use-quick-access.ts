import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

export const RECENT_LIMIT = 16;

/** The service calls the favourites and recent lists need. */
export interface QuickAccessClient {
  readonly favorites: {
    getFavorites(): Promise<ReadonlyArray<{ readonly id: string; readonly favoritedAt?: string }>>;
    addFavorite(nodeId: string): Promise<void>;
    removeFavorite(nodeId: string): Promise<void>;
  };
  readonly recent: {
    getRecentNodes(limit?: number): Promise<ReadonlyArray<{ readonly id: string }>>;
    trackNodeAccess(nodeId: string): Promise<void>;
  };
}

/** The offline notes' copy of the favourites: what the list shows until (or unless) the service answers. */
export interface FavoritesCopy {
  listFavoriteIds?(): Promise<string[]>;
  keepFavorites?(favorites: ReadonlyArray<{ readonly nodeId: string; readonly favoritedAt: string }>): Promise<void>;
}

export interface QuickAccessState {
  readonly favoriteIds: readonly string[];
  readonly recentIds: readonly string[];
  isFavorite(id: string): boolean;
  /** Rejects with the service's error after putting the list back. */
  toggleFavorite(id: string): Promise<void>;
  trackOpen(id: string): void;
}

/** Held ids the service does not list keep their place in front of the service's own order. */
export function mergeRecentIds(held: readonly string[], fromService: readonly string[]): string[] {
  const listed = new Set(fromService);
  return [...held.filter((id) => !listed.has(id)), ...fromService].slice(0, RECENT_LIMIT);
}

export function withRecentFirst(recent: readonly string[], id: string): string[] {
  return [id, ...recent.filter((other) => other !== id)].slice(0, RECENT_LIMIT);
}

async function settled<T>(promise: Promise<T>): Promise<T | null> {
  try {
    return await promise;
  } catch {
    return null;
  }
}

/** How long the user must leave the notes alone before the service is told which were opened. */
export const OPENING_RECORD_PAUSE_MS = 1000;

export interface OpeningRecorder {
  /** Notes a note as opened; the service hears of it after the next pause. */
  record(id: string): void;
  /** Sends what waits now. */
  flush(): void;
}

/**
 * The service's record of openings waits until the user pauses: each opening restarts the wait, so the request
 * (four bridge calls and the service's work) never shares the page, the host and the service with a note being
 * opened. The records go one after another in the order the notes were last opened, which is the order the service
 * stamps them in; a note opened twice meanwhile is told once, at its later place.
 */
export function createOpeningRecorder(
  send: (id: string) => Promise<unknown>,
  pauseMs = OPENING_RECORD_PAUSE_MS,
): OpeningRecorder {
  let waiting: readonly string[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let sending: Promise<unknown> = Promise.resolve();
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    for (const id of waiting) sending = sending.then(() => settled(send(id)));
    waiting = [];
  };
  return {
    record(id) {
      waiting = [...waiting.filter((other) => other !== id), id].slice(-RECENT_LIMIT);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(flush, pauseMs);
    },
    flush,
  };
}

/** Newest first, the service's order kept for equal or missing times. */
function favoriteEntries(listed: ReadonlyArray<{ readonly id: string; readonly favoritedAt?: string }>, now: number) {
  return listed.map((entry, index) => ({
    nodeId: entry.id,
    favoritedAt: entry.favoritedAt ?? new Date(now - index).toISOString(),
  }));
}

export function useQuickAccess(
  client: QuickAccessClient | null,
  signedIn: boolean,
  offline: FavoritesCopy | null = null,
): QuickAccessState {
  const [favoriteIds, setFavoriteIds] = useState<readonly string[]>([]);
  const [recentIds, setRecentIds] = useState<readonly string[]>([]);
  const favorites = useRef(favoriteIds);
  favorites.current = favoriteIds;
  const loadSerial = useRef(0);
  // Set once the service answered: the offline copy, read later, must not replace its answer.
  const heard = useRef(false);

  useEffect(() => {
    if (offline?.listFavoriteIds === undefined) return;
    let alive = true;
    void settled(offline.listFavoriteIds()).then((ids) => {
      if (alive && ids !== null && !heard.current && favorites.current.length === 0) setFavoriteIds(ids);
    });
    return () => {
      alive = false;
    };
  }, [offline]);

  useEffect(() => {
    if (!signedIn || client === null) return;
    const serial = ++loadSerial.current;
    let alive = true;
    void Promise.all([
      settled(client.favorites.getFavorites()),
      settled(client.recent.getRecentNodes(RECENT_LIMIT)),
    ]).then(([favs, recent]) => {
      if (!alive || serial !== loadSerial.current) return;
      if (favs !== null) {
        heard.current = true;
        setFavoriteIds(favs.map((entry) => entry.id));
        void settled(offline?.keepFavorites?.(favoriteEntries(favs, Date.now())) ?? Promise.resolve());
      }
      if (recent !== null)
        setRecentIds((held) =>
          mergeRecentIds(
            held,
            recent.map((entry) => entry.id),
          ),
        );
    });
    return () => {
      alive = false;
    };
  }, [client, signedIn, offline]);

  const toggleFavorite = async (id: string) => {
    const before = favorites.current;
    const adding = !before.includes(id);
    const next = adding ? [id, ...before] : before.filter((other) => other !== id);
    favorites.current = next;
    setFavoriteIds(next);
    try {
      if (client === null) throw new Error('not signed in');
      if (adding) await client.favorites.addFavorite(id);
      else await client.favorites.removeFavorite(id);
      const kept = favoriteEntries(
        next.map((other) => ({ id: other })),
        Date.now(),
      );
      void settled(offline?.keepFavorites?.(kept) ?? Promise.resolve());
    } catch (error) {
      favorites.current = before;
      setFavoriteIds(before);
      throw error;
    }
  };

  const recorder = useMemo(
    () => (signedIn && client !== null ? createOpeningRecorder((id) => client.recent.trackNodeAccess(id)) : null),
    [client, signedIn],
  );
  // When the session or the workspace ends, openings not yet told are sent at once rather than dropped.
  useEffect(() => () => recorder?.flush(), [recorder]);

  const trackOpen = (id: string) => {
    setRecentIds((recent) => withRecentFirst(recent, id));
    recorder?.record(id);
  };

  return { favoriteIds, recentIds, isFavorite: (id) => favoriteIds.includes(id), toggleFavorite, trackOpen };
}
