import { describe, expect, it, vi } from 'vitest';

import { dropPointInPage, pictureOfHostDrop, pictureTypeOfPath } from './host-drops';

describe('pictures dropped from another program', () => {
  it.each([
    ['/home/u/Pictures/Cat.JPG', 'image/jpeg'],
    ['/tmp/a b/shot.png', 'image/png'],
    ['/tmp/drawing.svg', 'image/svg+xml'],
    ['/tmp/notes.txt', null],
    ['/tmp/.png', null],
    ['/tmp/archive.png/readme', null],
  ])('%s is %s', (path, type) => {
    expect(pictureTypeOfPath(path)).toBe(type);
  });

  it('places the drop point in CSS pixels', () => {
    expect(dropPointInPage({ x: 300, y: 120 }, 2)).toEqual({ left: 150, top: 60 });
    expect(dropPointInPage({ x: 300, y: 120 }, 0)).toEqual({ left: 300, top: 120 });
  });

  const surface = () => {
    const element = document.createElement('div');
    element.getBoundingClientRect = () => DOMRect.fromRect({ x: 100, y: 50, width: 400, height: 300 });
    return element;
  };

  it('reads only the first picture of a drop over the editor', async () => {
    const read = vi.fn(async () => Uint8Array.of(1, 2, 3));
    const found = await pictureOfHostDrop(
      { paths: ['/tmp/notes.txt', '/tmp/one.png', '/tmp/two.jpg'], position: { x: 200, y: 100 } },
      surface(),
      read,
      1,
    );
    expect(read).toHaveBeenCalledTimes(1);
    expect(read).toHaveBeenCalledWith('/tmp/one.png');
    expect(found?.file.type).toBe('image/png');
    expect(found?.file.size).toBe(3);
    expect(found?.point).toEqual({ left: 200, top: 100 });
  });

  it('reads nothing for a drop beside the editor, or one without pictures, and gives up when the read fails', async () => {
    const read = vi.fn(async () => Uint8Array.of(1));
    expect(
      await pictureOfHostDrop({ paths: ['/tmp/one.png'], position: { x: 20, y: 20 } }, surface(), read, 1),
    ).toBeNull();
    expect(
      await pictureOfHostDrop({ paths: ['/tmp/a.pdf'], position: { x: 200, y: 100 } }, surface(), read, 1),
    ).toBeNull();
    expect(read).not.toHaveBeenCalled();
    const refused = vi.fn(async () => {
      throw new Error('DROP_NOT_GRANTED');
    });
    expect(
      await pictureOfHostDrop({ paths: ['/tmp/one.png'], position: { x: 200, y: 100 } }, surface(), refused, 1),
    ).toBeNull();
  });
});
