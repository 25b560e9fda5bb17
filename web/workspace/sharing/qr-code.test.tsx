import { cleanup, render } from '@testing-library/preact';
import jsQR from 'jsqr';
import { afterEach, describe, expect, it } from 'vitest';

import { QrCode, qrMatrix, QUIET_ZONE } from './qr-code';

afterEach(cleanup);

const ADDRESS = 'https://notes.example.test/p/8d3e2f1a-6b7c-4d5e-9f00-112233445566#' + 'A'.repeat(43);

/** The drawn code as pixels: the white tile, then each dark module of the path, `scale` pixels per module. */
function rasterise(svg: SVGSVGElement, scale: number) {
  const span = Number(svg.getAttribute('viewBox')!.split(' ')[2]);
  const size = span * scale;
  const pixels = new Uint8ClampedArray(size * size * 4);
  const fill = svg.querySelector('rect')!.getAttribute('fill') === '#ffffff' ? 255 : 0;
  pixels.fill(fill);
  for (const [, x, y] of svg
    .querySelector('path')!
    .getAttribute('d')!
    .matchAll(/M(\d+) (\d+)/g)) {
    for (let dy = 0; dy < scale; dy++)
      for (let dx = 0; dx < scale; dx++) {
        const at = ((Number(y) * scale + dy) * size + Number(x) * scale + dx) * 4;
        pixels.set([0, 0, 0, 255], at);
      }
  }
  return { pixels, size, span };
}

describe('QR code', () => {
  it('uses the smallest version at level M for the address', () => {
    // 109 bytes: more than version 6 holds at level M (106), so version 7, 45 modules.
    expect(ADDRESS).toHaveLength(109);
    expect(qrMatrix(ADDRESS)).toHaveLength(45);
    expect(qrMatrix(ADDRESS.slice(0, 106))).toHaveLength(41);
  });

  it('draws 200 pixels square on a white tile with a four-module quiet zone, and reads back as the address', () => {
    render(<QrCode text={ADDRESS} label="QR code" />);
    const svg = document.querySelector('svg.qr-code') as SVGSVGElement;
    expect(svg.getAttribute('width')).toBe('200');
    expect(svg.getAttribute('height')).toBe('200');
    const { pixels, size, span } = rasterise(svg, 4);
    expect(span).toBe(45 + 2 * QUIET_ZONE);
    const border = QUIET_ZONE * 4;
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++)
        if (x < border || y < border || x >= size - border || y >= size - border)
          expect(pixels[(y * size + x) * 4]).toBe(255);
    expect(jsQR(pixels, size, size)?.data).toBe(ADDRESS);
  });

  it('encodes text beyond ASCII as UTF-8', () => {
    render(<QrCode text="https://x.test/ü" label="QR code" />);
    const { pixels, size } = rasterise(document.querySelector('svg.qr-code') as SVGSVGElement, 4);
    expect(jsQR(pixels, size, size)?.data).toBe('https://x.test/ü');
  });
});
