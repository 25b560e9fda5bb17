import type { Bridge, Unsubscribe } from './bridge';

// Note links ("quillmark://note/<id>") handed to the application. The host keeps the latest one in a pending slot
// until the page takes it, so a link that arrived before anything listened is not lost; the slot, not the event's
// payload, is what counts, so a link is delivered once however many events announce it.

export type DeepLink = { readonly kind: 'note'; readonly id: string } | { readonly kind: 'quickNote' };

export const NOTE_LINK_PREFIX = 'quillmark://note/';

export function noteLinkUrl(nodeId: string): string {
  return NOTE_LINK_PREFIX + nodeId;
}

function decodeDeepLink(value: unknown): DeepLink | null {
  if (typeof value !== 'object' || value === null) return null;
  const kind: unknown = Reflect.get(value, 'kind');
  const id: unknown = Reflect.get(value, 'id');
  if (kind === 'note' && typeof id === 'string' && id !== '') return { kind, id };
  if (kind === 'quickNote') return { kind };
  return null;
}

export function onDeepLink(
  bridge: Pick<Bridge, 'invokeNative' | 'listenNative'>,
  callback: (link: DeepLink) => void,
): Unsubscribe {
  let active = true;
  let stopListening: Unsubscribe | null = null;
  const take = () => {
    bridge
      .invokeNative('deep_link_take')
      .then((value) => {
        const link = decodeDeepLink(value);
        if (active && link !== null) callback(link);
      })
      .catch((error: unknown) => console.error('Could not take the pending link:', error));
  };
  bridge
    .listenNative('deep-link', take)
    .then((stop) => {
      if (active) stopListening = stop;
      else stop();
    })
    .catch((error: unknown) => console.error('Could not listen for links:', error));
  // A link that launched the application, or came while the page was loading, is already waiting.
  take();
  return () => {
    active = false;
    stopListening?.();
  };
}
