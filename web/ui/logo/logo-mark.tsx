import { useId } from 'preact/hooks';

// The logo's artwork: a padlock whose body is a page with a folded corner, and a quill across it.
const VIEW_WIDTH = 538;
const VIEW_HEIGHT = 611;

const SHAPES = [
  // the shackle
  'M134 262V196a135 135 0 0 1 270 0v66h-64v-66a71 71 0 0 0-142 0v66z',
  // the left wall of the body
  'M40 300a50 50 0 0 1 50-50h172v341H90a50 50 0 0 1-50-50z',
  // the right wall, short of the folded corner
  'M280 250h168a50 50 0 0 1 50 50v166L373 591h-93z',
  // the folded corner
  'M498 490v51a50 50 0 0 1-50 50h-50z',
  // the quill's vane, rising past the shackle
  'M432 232c8-84 40-160 100-214 6 84-22 160-78 222z',
  // the quill's nib, dipping into the body
  'M426 244l22 8-30 34z',
];

const PARTS = [
  'gLight',
  'sheenFlap',
  'sheenShackle',
  'shadeLock',
  'shadeWall',
  'sheenLockR',
  'logoClip',
  'title',
] as const;
type Part = (typeof PARTS)[number];

// Every id of the artwork carries the instance's suffix, so two logos on a page never share a gradient or a title,
// and removing one leaves the other intact.
function artworkIds(suffix: string): (part: Part) => string {
  return (part) => `qmLogo-${part}-${suffix}`;
}

interface Sheen {
  part: Exclude<Part, 'gLight' | 'logoClip' | 'title'>;
  color: string;
  stops: ReadonlyArray<readonly [offset: number, opacity: number]>;
  cx: number;
  cy: number;
  r: number;
}

const OVERLAYS: readonly Sheen[] = [
  {
    part: 'shadeLock',
    color: '#00291C',
    stops: [
      [0, 0.16],
      [1, 0],
    ],
    cx: 270,
    cy: 560,
    r: 330,
  },
  {
    part: 'shadeWall',
    color: '#00291C',
    stops: [
      [0, 0.13],
      [1, 0],
    ],
    cx: 40,
    cy: 430,
    r: 240,
  },
  {
    part: 'sheenFlap',
    color: '#7CE9B4',
    stops: [
      [0, 0.24],
      [0.55, 0.09],
      [1, 0],
    ],
    cx: 470,
    cy: 560,
    r: 150,
  },
  {
    part: 'sheenShackle',
    color: '#8CEFC0',
    stops: [
      [0, 0.1],
      [1, 0],
    ],
    cx: 270,
    cy: 60,
    r: 220,
  },
  {
    part: 'sheenLockR',
    color: '#8CEFC0',
    stops: [
      [0, 0.15],
      [1, 0],
    ],
    cx: 430,
    cy: 290,
    r: 210,
  },
];

const GREENS: ReadonlyArray<readonly [offset: number, color: string]> = [
  [0, '#055F46'],
  [0.25, '#056547'],
  [0.5, '#076F4C'],
  [0.75, '#098754'],
  [1, '#0B9359'],
];

export interface LogoMarkProps {
  /** Height in pixels; the width follows the artwork's proportions. */
  size?: number;
  className?: string;
  /** Hidden from assistive technology, without its title. */
  decorative?: boolean;
}

/** The product's logo as inline vector graphics. */
export function LogoMark({ size = 22, className, decorative = false }: LogoMarkProps) {
  const idOf = artworkIds(useId().replace(/[^A-Za-z0-9_-]/g, ''));
  const url = (part: Part) => `url(#${idOf(part)})`;
  const width = Math.round(((size * VIEW_WIDTH) / VIEW_HEIGHT) * 100) / 100;
  return (
    <span
      class={className ? `mark ${className}` : 'mark'}
      style={{ height: `${size}px` }}
      aria-hidden={decorative ? 'true' : undefined}
    >
      <svg
        width={width}
        height={size}
        viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`}
        role={decorative ? undefined : 'img'}
        aria-labelledby={decorative ? undefined : idOf('title')}
        focusable="false"
      >
        {!decorative && <title id={idOf('title')}>Quillmark</title>}
        <defs>
          <linearGradient id={idOf('gLight')} gradientUnits="userSpaceOnUse" x1="18" y1="581" x2="452" y2="138">
            {GREENS.map(([offset, color]) => (
              <stop key={offset} offset={offset} stop-color={color} />
            ))}
          </linearGradient>
          {OVERLAYS.map((overlay) => (
            <radialGradient
              key={overlay.part}
              id={idOf(overlay.part)}
              gradientUnits="userSpaceOnUse"
              cx={overlay.cx}
              cy={overlay.cy}
              r={overlay.r}
            >
              {overlay.stops.map(([offset, opacity]) => (
                <stop key={offset} offset={offset} stop-color={overlay.color} stop-opacity={opacity} />
              ))}
            </radialGradient>
          ))}
          <clipPath id={idOf('logoClip')}>
            {SHAPES.map((d) => (
              <path key={d} d={d} />
            ))}
          </clipPath>
        </defs>
        <g fill={url('gLight')}>
          {SHAPES.map((d) => (
            <path key={d} d={d} />
          ))}
        </g>
        <g clip-path={url('logoClip')}>
          {OVERLAYS.map((overlay) => (
            <rect key={overlay.part} width={VIEW_WIDTH} height={VIEW_HEIGHT} fill={url(overlay.part)} />
          ))}
        </g>
      </svg>
    </span>
  );
}
