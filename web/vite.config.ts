import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// The page runs under a fixed content security policy ("default-src 'self'", "script-src 'self'"), so the build
// must emit only same-origin files: no data: URLs, no inline scripts, nothing that needs eval.
export default defineConfig({
  base: '/',
  // The preset also aliases react, react-dom and react/jsx-runtime to Preact for the bundle; package.json maps
  // the same names to @preact/compat for the tests, which load dependencies without the bundler.
  plugins: [preact({ prerender: { enabled: false } })],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Small fonts and images would otherwise become data: URLs, which the policy blocks for fonts.
    assetsInlineLimit: 0,
    target: 'es2022',
    sourcemap: false,
    rollupOptions: {
      output: {
        // Embedded keys are "/assets/<name>-<8-char hash>.<ext>".
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    // Every test under web/, so that a new folder's tests run without being listed here.
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**'],
    restoreMocks: true,
    setupFiles: ['src/test-setup.ts'],
    // Hooks open real vaults through the native harness and sign accounts up on the stand-in: seconds each, and
    // far more while other builds share the machine.
    hookTimeout: 60_000,
    // The same holds for tests that write hundreds of notes into a real vault: 5 s is not enough on a busy machine.
    testTimeout: 30_000,
  },
});
