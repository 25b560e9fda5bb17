import { cleanup, render } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';

import type { IconProps } from './icon-frame';
import * as Icons from './icons';
import { nodeTypeIcon } from './node-type-icon';

afterEach(cleanup);

function svgOf(element: preact.JSX.Element): SVGSVGElement {
  const { container } = render(element);
  const svg = container.querySelector('svg');
  if (svg === null) throw new Error('no svg drawn');
  return svg;
}

const ALL_ICONS = Object.entries(Icons).filter(([name]) => name.endsWith('Icon')) as Array<
  [string, ComponentType<IconProps>]
>;

describe('Icons', () => {
  it('are the seventy of the set, each drawn on the common grid in the current colour', () => {
    expect(ALL_ICONS).toHaveLength(70);
    for (const [name, Icon] of ALL_ICONS) {
      const svg = svgOf(<Icon />);
      expect({ name, viewBox: svg.getAttribute('viewBox'), stroke: svg.getAttribute('stroke') }).toEqual({
        name,
        viewBox: '0 0 24 24',
        stroke: 'currentColor',
      });
      expect(svg.getAttribute('fill')).toBe('none');
      expect(svg.getAttribute('stroke-width')).toBe('1.6');
      expect(svg.childElementCount).toBeGreaterThan(0);
      cleanup();
    }
  });

  it.each([
    { name: 'LockIcon', size: '14' },
    { name: 'GearIcon', size: '16' },
    { name: 'PlusIcon', size: '15' },
    { name: 'CalendarIcon', size: '13' },
    { name: 'StarIcon', size: '14' },
    { name: 'AlignIcon', size: '15' },
  ])('$name has its default size of $size', ({ name, size }) => {
    const Icon = (Icons as unknown as Record<string, ComponentType<IconProps>>)[name] as ComponentType<IconProps>;
    const svg = svgOf(<Icon />);
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([size, size]);
  });

  it('is 12 by 12 when given a size of 12, whatever its default', () => {
    for (const Icon of [Icons.GearIcon, Icons.CalendarIcon, Icons.TextColorIcon]) {
      const svg = svgOf(<Icon size={12} />);
      expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['12', '12']);
      cleanup();
    }
  });

  it('lets further attributes override the common ones', () => {
    const svg = svgOf(<Icons.CheckIcon stroke-width="2.4" class="done" aria-hidden="false" />);
    expect(svg.getAttribute('stroke-width')).toBe('2.4');
    expect(svg.getAttribute('class')).toBe('done');
    expect(svg.getAttribute('aria-hidden')).toBe('false');
  });

  it('fills the star only when asked', () => {
    expect(
      svgOf(<Icons.StarIcon />)
        .querySelector('path')
        ?.getAttribute('fill'),
    ).toBe('none');
    cleanup();
    expect(
      svgOf(<Icons.StarIcon filled />)
        .querySelector('path')
        ?.getAttribute('fill'),
    ).toBe('currentColor');
  });

  it.each([
    { name: 'text colour', Icon: Icons.TextColorIcon },
    { name: 'highlight', Icon: Icons.HighlightIcon },
  ])('colours the thick bar of the $name icon, else draws it in the current colour', ({ Icon }) => {
    const bar = (svg: SVGSVGElement) => svg.querySelector('path[stroke-width="2.6"]');
    expect(bar(svgOf(<Icon color="#e11d48" />))?.getAttribute('stroke')).toBe('#e11d48');
    cleanup();
    expect(bar(svgOf(<Icon />))?.getAttribute('stroke')).toBe('currentColor');
  });

  it('lines up the alignment icon as asked', () => {
    const lines = (align?: Icons.TextAlign) =>
      svgOf(<Icons.AlignIcon align={align} />)
        .querySelector('path')
        ?.getAttribute('d');
    const left = lines();
    cleanup();
    expect(lines('left')).toBe(left);
    const drawn = new Set([left]);
    for (const align of ['center', 'right', 'justify'] as const) {
      cleanup();
      drawn.add(lines(align));
    }
    expect(drawn.size).toBe(4);
    cleanup();
    expect(lines('justify')?.match(/h16/g)).toHaveLength(3);
  });
});

describe('nodeTypeIcon', () => {
  it.each([
    { type: 'rich_text', icon: Icons.RichTextIcon },
    { type: 'note', icon: Icons.RichTextIcon },
    { type: 'plain_text', icon: Icons.PlainTextIcon },
    { type: 'gallery', icon: Icons.GalleryIcon },
    { type: 'todo', icon: Icons.TodoIcon },
    { type: 'spreadsheet', icon: Icons.FileIcon },
    { type: undefined, icon: Icons.FileIcon },
    { type: 7, icon: Icons.FileIcon },
  ])('draws $type with its icon', ({ type, icon: Expected }) => {
    const drawn = svgOf(nodeTypeIcon(type)).outerHTML;
    cleanup();
    expect(drawn).toBe(svgOf(<Expected size={16} />).outerHTML);
  });

  it('draws at the size asked', () => {
    expect(svgOf(nodeTypeIcon('todo', 12)).getAttribute('width')).toBe('12');
  });
});
