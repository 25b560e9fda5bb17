import type { Bridge, NativeEvent, NativeEventName, Unsubscribe } from './bridge';

// The window the page is shown in, and the operations the front end uses on it. Sizes and positions are in
// physical pixels, as the host measures the screen.

export interface PhysicalSize {
  readonly width: number;
  readonly height: number;
}

export interface PhysicalPosition {
  readonly x: number;
  readonly y: number;
}

export interface Monitor {
  readonly name: string | null;
  readonly scaleFactor: number;
  readonly position: PhysicalPosition;
  readonly size: PhysicalSize;
  /** The part of the monitor not taken by panels and docks. */
  readonly workArea: { readonly position: PhysicalPosition; readonly size: PhysicalSize };
}

export type WindowTheme = 'light' | 'dark';

/** A file drag over the page; paths come with "enter" and "drop", the host's view of what is dragged. */
export type DragDropEvent =
  | { readonly type: 'enter'; readonly paths: readonly string[]; readonly position: PhysicalPosition }
  | { readonly type: 'over'; readonly position: PhysicalPosition }
  | { readonly type: 'drop'; readonly paths: readonly string[]; readonly position: PhysicalPosition }
  | { readonly type: 'leave' };

export interface CurrentWindow {
  readonly label: string;
  /** Sets the window's theme; null follows the system. */
  setTheme(theme: WindowTheme | null): Promise<void>;
  /** Starts moving the window with the pointer; call it from a pointer press. */
  startDragging(): Promise<void>;
  hide(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  center(): Promise<void>;
  setSize(size: PhysicalSize): Promise<void>;
  setMinSize(size: PhysicalSize | null): Promise<void>;
  setMaxSize(size: PhysicalSize | null): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  innerPosition(): Promise<PhysicalPosition>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unsubscribe>;
  /** The window gaining (true) or losing (false) the input focus. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe>;
}

function field(value: unknown, key: string): unknown {
  if (typeof value !== 'object' || value === null) return undefined;
  const found: unknown = Reflect.get(value, key);
  return found;
}

function decodeNumber(value: unknown, what: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new Error(`the host sent ${what} that is not a number`);
  }
  return value;
}

export function decodeSize(value: unknown): PhysicalSize {
  return {
    width: decodeNumber(field(value, 'width'), 'a width'),
    height: decodeNumber(field(value, 'height'), 'a height'),
  };
}

export function decodePosition(value: unknown): PhysicalPosition {
  return { x: decodeNumber(field(value, 'x'), 'an x'), y: decodeNumber(field(value, 'y'), 'a y') };
}

function decodePaths(value: unknown): string[] {
  const paths = field(value, 'paths');
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
}

export function decodeMonitor(value: unknown): Monitor | null {
  if (value === null) return null;
  const name = field(value, 'name');
  const workArea = field(value, 'workArea');
  return {
    name: typeof name === 'string' ? name : null,
    scaleFactor: decodeNumber(field(value, 'scaleFactor'), 'a scale factor'),
    position: decodePosition(field(value, 'position')),
    size: decodeSize(field(value, 'size')),
    workArea: { position: decodePosition(field(workArea, 'position')), size: decodeSize(field(workArea, 'size')) },
  };
}

const DRAG_EVENTS: ReadonlyArray<readonly [NativeEventName, (payload: unknown) => DragDropEvent]> = [
  ['drag-enter', (p) => ({ type: 'enter', paths: decodePaths(p), position: decodePosition(field(p, 'position')) })],
  ['drag-over', (p) => ({ type: 'over', position: decodePosition(field(p, 'position')) })],
  ['drag-drop', (p) => ({ type: 'drop', paths: decodePaths(p), position: decodePosition(field(p, 'position')) })],
  ['drag-leave', () => ({ type: 'leave' })],
];

export function createCurrentWindow(bridge: Bridge, label: string): CurrentWindow {
  const run = async (operation: Parameters<Bridge['invokeShell']>[0], args?: Record<string, unknown>) => {
    await bridge.invokeShell(operation, args);
  };
  return {
    label,
    setTheme: (theme) => run('plugin:window|set_theme', { theme }),
    startDragging: () => run('plugin:window|start_dragging'),
    hide: () => run('plugin:window|hide'),
    show: () => run('plugin:window|show'),
    setFocus: () => run('plugin:window|set_focus'),
    center: () => run('plugin:window|center'),
    setSize: (size) => run('plugin:window|set_size', { ...size }),
    setMinSize: (size) => run('plugin:window|set_min_size', { size }),
    setMaxSize: (size) => run('plugin:window|set_max_size', { size }),
    setPosition: (position) => run('plugin:window|set_position', { ...position }),
    innerSize: async () => decodeSize(await bridge.invokeShell('plugin:window|inner_size')),
    outerSize: async () => decodeSize(await bridge.invokeShell('plugin:window|outer_size')),
    innerPosition: async () => decodePosition(await bridge.invokeShell('plugin:window|inner_position')),
    outerPosition: async () => decodePosition(await bridge.invokeShell('plugin:window|outer_position')),
    scaleFactor: async () => decodeNumber(await bridge.invokeShell('plugin:window|scale_factor'), 'a scale factor'),
    currentMonitor: async () => decodeMonitor(await bridge.invokeShell('plugin:window|current_monitor')),
    async onDragDropEvent(handler) {
      const stops = await Promise.all(
        DRAG_EVENTS.map(([name, decode]) =>
          bridge.listenNative(name, (event: NativeEvent) => handler(decode(event.payload)), { target: label }),
        ),
      );
      return () => stops.forEach((stop) => stop());
    },
    onFocusChanged: (handler) =>
      bridge.listenNative('window-focus', (event: NativeEvent) => handler(event.payload === true), { target: label }),
  };
}
