import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { LogoMark } from './logo-mark';

afterEach(cleanup);

const ARTWORK_IDS = [
  'gLight',
  'sheenFlap',
  'sheenShackle',
  'shadeLock',
  'shadeWall',
  'sheenLockR',
  'logoClip',
  'title',
];

// Every id an element of the logo points at: fill and clip references and the label reference.
function references(root: Element): string[] {
  const found: string[] = [];
  for (const element of [root, ...root.querySelectorAll('*')]) {
    for (const attribute of ['fill', 'clip-path']) {
      const match = /^url\(#(.+)\)$/.exec(element.getAttribute(attribute) ?? '');
      if (match?.[1] !== undefined) found.push(match[1]);
    }
    const label = element.getAttribute('aria-labelledby');
    if (label !== null) found.push(label);
  }
  return found;
}

describe('LogoMark', () => {
  it('is announced as "Quillmark", at its default height of 22 with the artwork\'s proportions', () => {
    const { container } = render(<LogoMark />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.className).toBe('mark');
    expect(mark.style.height).toBe('22px');
    expect(screen.getByRole('img', { name: 'Quillmark' })).toBe(mark.querySelector('svg'));
    const svg = mark.querySelector('svg') as SVGSVGElement;
    expect(svg.getAttribute('viewBox')).toBe('0 0 538 611');
    expect(Number(svg.getAttribute('width'))).toBeCloseTo((22 * 538) / 611, 2);
  });

  it('names every definition with a suffix of its own and points only at its own definitions', () => {
    const { container } = render(<LogoMark size={40} className="wordmark" />);
    const svg = container.querySelector('svg') as SVGSVGElement;
    const ids = [...svg.querySelectorAll('[id]')].map((element) => element.id);
    expect(ids).toHaveLength(ARTWORK_IDS.length);
    const suffix = svg.querySelector('linearGradient')?.id.slice('qmLogo-gLight'.length);
    expect(suffix).toMatch(/^-[A-Za-z0-9_-]+$/);
    expect(ids.sort()).toEqual(ARTWORK_IDS.map((name) => `qmLogo-${name}${suffix}`).sort());
    const pointedAt = references(svg);
    expect(new Set(pointedAt)).toEqual(new Set(ids));
    expect(container.querySelector('.mark.wordmark')).not.toBeNull();
  });

  it('keeps the gradients of one logo when another on the page is removed', () => {
    function Page({ both }: { both: boolean }) {
      return (
        <div>
          <div id="first">{both && <LogoMark />}</div>
          <div id="second">
            <LogoMark />
          </div>
        </div>
      );
    }
    const { container, rerender } = render(<Page both />);
    const [first, second] = [...container.querySelectorAll('svg')] as [SVGSVGElement, SVGSVGElement];
    const firstIds = new Set([...first.querySelectorAll('[id]')].map((element) => element.id));
    const secondIds = [...second.querySelectorAll('[id]')].map((element) => element.id);
    expect(secondIds.some((id) => firstIds.has(id))).toBe(false);

    rerender(<Page both={false} />);
    expect(container.querySelectorAll('svg')).toHaveLength(1);
    for (const id of references(container.querySelector('svg') as SVGSVGElement)) {
      expect(document.getElementById(id)).not.toBeNull();
    }
  });

  it('as decoration exposes no title, role or label', () => {
    const { container } = render(<LogoMark decorative />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.getAttribute('aria-hidden')).toBe('true');
    expect(mark.querySelector('title')).toBeNull();
    const svg = mark.querySelector('svg') as SVGSVGElement;
    expect(svg.hasAttribute('role')).toBe(false);
    expect(svg.hasAttribute('aria-labelledby')).toBe(false);
    expect(screen.queryByRole('img')).toBeNull();
    expect(references(svg).every((id) => svg.querySelector(`[id="${id}"]`) !== null)).toBe(true);
  });
});
