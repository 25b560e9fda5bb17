import { defineConfig } from 'vite';

// The page script of the GUI test that runs the real service client in a web view (shell/gtk/tests): one module
// built from client/testing/gui-attachments-page.ts, named without a hash so the test page can load it.
export default defineConfig({
  build: {
    target: 'es2022',
    // The build writes beside the test pages already copied into its folder.
    emptyOutDir: false,
    minify: false,
    modulePreload: false,
    rollupOptions: {
      input: { 'attachments-page': 'client/testing/gui-attachments-page.ts' },
      output: { format: 'es', entryFileNames: '[name].js', chunkFileNames: '[name].js' },
    },
  },
});
