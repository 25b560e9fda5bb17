// jsdom has no object URLs: these stand-ins hand out numbered ones and track which are still live, so that tests
// can see every picture a screen made released again.
import { beforeEach, vi } from 'vitest';

export function useObjectUrls(): Set<string> {
  const live = new Set<string>();
  beforeEach(() => {
    let next = 0;
    live.clear();
    URL.createObjectURL = vi.fn(() => {
      const url = `blob:quillmark-app://localhost/${(next += 1)}`;
      live.add(url);
      return url;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void live.delete(url));
  });
  return live;
}
