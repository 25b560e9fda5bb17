import { PRODUCT_NAME } from '../src/generated/app-context';

// Root of every window's interface. The screens hang off this component as they are built.
export function AppRoot() {
  return (
    <main class="app-root">
      <h1 class="app-root__title">{PRODUCT_NAME}</h1>
    </main>
  );
}
