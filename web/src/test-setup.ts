import { afterAll, vi } from 'vitest';

// Preact runs effects after the next frame, with a fallback timer whose callback calls cancelAnimationFrame. When a
// file's last render leaves that timer pending, it fires after the DOM environment is torn down and throws there,
// failing the run with every test passed. Let it fire while the environment still stands.
afterAll(async () => {
  vi.useRealTimers();
  await new Promise((resolve) => setTimeout(resolve, 60));
});
