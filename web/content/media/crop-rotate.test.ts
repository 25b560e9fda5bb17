import { describe, expect, it } from 'vitest';

import { cropGeometry } from './crop-rotate';

describe('cropGeometry', () => {
  it.each([
    {
      name: 'no turn and no crop takes the whole picture',
      edit: { quarterTurns: 0 },
      expected: { turns: 0, rotatedWidth: 40, rotatedHeight: 20, x: 0, y: 0, width: 40, height: 20 },
    },
    {
      name: 'a quarter turn swaps the sides',
      edit: { quarterTurns: 1 },
      expected: { turns: 1, rotatedWidth: 20, rotatedHeight: 40, x: 0, y: 0, width: 20, height: 40 },
    },
    {
      name: 'minus one turn is three',
      edit: { quarterTurns: -1 },
      expected: { turns: 3, rotatedWidth: 20, rotatedHeight: 40, x: 0, y: 0, width: 20, height: 40 },
    },
    {
      name: 'six turns are two',
      edit: { quarterTurns: 6 },
      expected: { turns: 2, rotatedWidth: 40, rotatedHeight: 20, x: 0, y: 0, width: 40, height: 20 },
    },
    {
      name: 'a crop is taken in pixels of the turned picture',
      edit: { quarterTurns: 1, crop: { x: 0.5, y: 0, width: 0.5, height: 0.25 } },
      expected: { turns: 1, rotatedWidth: 20, rotatedHeight: 40, x: 10, y: 0, width: 10, height: 10 },
    },
    {
      name: 'a crop past the edges is kept inside, at least one pixel',
      edit: { quarterTurns: 0, crop: { x: 1.2, y: -0.5, width: 0.5, height: 0 } },
      expected: { turns: 0, rotatedWidth: 40, rotatedHeight: 20, x: 39, y: 0, width: 1, height: 1 },
    },
  ])('$name', ({ edit, expected }) => {
    expect(cropGeometry(40, 20, edit)).toEqual(expected);
  });
});
