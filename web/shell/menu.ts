import type { Bridge, NativeEvent, Unsubscribe } from './bridge';

// The menu bar's actions that reach the page, and enabling its custom items.

/** The one action that still reaches the page while a modal layer makes the root inert. */
export const CHECK_UPDATES_ACTION = 'check_updates';

function actionId(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null && 'id' in payload) {
    const { id } = payload;
    if (typeof id === 'string') return id;
  }
  return '';
}

/**
 * Calls the handler with the id of every menu action. While the element "root" is inert (a blocking layer is up)
 * only "check_updates" gets through; an empty id never does.
 */
export function subscribeMenuActions(
  bridge: Pick<Bridge, 'listenNative'>,
  handler: (id: string) => void,
  doc: Document = document,
): Promise<Unsubscribe> {
  return bridge.listenNative('menu-action', (event: NativeEvent) => {
    const id = actionId(event.payload);
    if (id === '') return;
    if (doc.getElementById('root')?.hasAttribute('inert') && id !== CHECK_UPDATES_ACTION) return;
    handler(id);
  });
}

export async function setMenuEnabled(
  bridge: Pick<Bridge, 'invokeNative'>,
  id: string,
  enabled: boolean,
): Promise<void> {
  await bridge.invokeNative('menu_set_enabled', { id, enabled });
}
