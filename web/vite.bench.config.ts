import { fileURLToPath } from 'node:url';

import { mergeConfig } from 'vite';

import base from './vite.config';

// The browser bench page (bench/index.html): a test-only entry built with the application's own settings, so it
// runs under the same policy as the application's page. Never part of the application.
export default mergeConfig(base, {
  root: fileURLToPath(new URL('./bench', import.meta.url)),
  build: { outDir: fileURLToPath(new URL('./bench/dist', import.meta.url)) },
});
