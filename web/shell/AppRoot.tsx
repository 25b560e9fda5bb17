import { useEffect } from 'preact/hooks';

import { PRODUCT_NAME } from '../src/generated/app-context';
import { listenQuitRequested } from './index';

// Answers the host's quit request for as long as the interface is mounted: subscribed once, at mount.
function useQuitHandshake(): void {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let mounted = true;
    listenQuitRequested()
      .then((unsubscribe) => {
        if (mounted) stop = unsubscribe;
        else unsubscribe();
      })
      .catch((error: unknown) => {
        console.error('Could not listen for the quit request:', error);
      });
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);
}

// Root of every window's interface. The screens hang off this component as they are built.
export function AppRoot() {
  useQuitHandshake();
  return (
    <main class="app-root">
      <h1 class="app-root__title">{PRODUCT_NAME}</h1>
    </main>
  );
}
