import type { ComponentChildren, SVGAttributes } from 'preact';

/** A size in pixels (each icon has a default of its own) and any further graphic attributes, which win. */
export type IconProps = Omit<SVGAttributes<SVGSVGElement>, 'size'> & { size?: number };

// The common drawing of every icon: a 24-unit grid, stroked in the current text colour so that icons follow the
// light and dark appearances.
export function IconFrame({ size, children, ...rest }: IconProps & { size: number; children: ComponentChildren }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

/** An icon component with its default size, drawing `shape` (a function, so each use gets its own elements). */
export function defineIcon(defaultSize: number, shape: () => ComponentChildren) {
  return function Icon({ size = defaultSize, ...rest }: IconProps) {
    return (
      <IconFrame size={size} {...rest}>
        {shape()}
      </IconFrame>
    );
  };
}

// Small parts (dots, a triangle) filled in the current colour without a stroke.
export function Dot({ cx, cy, r }: { cx: number; cy: number; r: number }) {
  return <circle cx={cx} cy={cy} r={r} fill="currentColor" stroke="none" />;
}
