// What the host puts into every bridged page before any of the page's scripts run: the label of the window the
// page is shown in, the note service's origin that the host's HTTP bridge reaches, and the entry through which the
// host delivers events. The host calls
// `deliver(event, payloadJson, listenerIdsJson)` with its values passed as arguments, never spliced into code.

export type EventReceiver = (event: string, payloadJson: string, listenerIdsJson: string) => void;

export interface NativeHost {
  readonly windowLabel: string;
  /** The note service's origin the host reaches ("https://host[:port]"), or null when the host names none. */
  readonly serviceOrigin: string | null;
  /** Whether the application was started to be driven by WebDriver (end-to-end tests). */
  readonly automation: boolean;
  /** Sets the one receiver of this page's events; later calls are ignored. */
  setReceiver(receiver: EventReceiver): void;
}

/** The host object of this page, or null when the page is not shown by the application (tests, a browser). */
export function nativeHostOf(scope: unknown): NativeHost | null {
  if (typeof scope !== 'object' || scope === null) return null;
  const host: unknown = Reflect.get(scope, '__quillmark');
  if (typeof host !== 'object' || host === null) return null;
  const windowLabel: unknown = Reflect.get(host, 'windowLabel');
  const setReceiver: unknown = Reflect.get(host, 'setReceiver');
  if (typeof windowLabel !== 'string' || typeof setReceiver !== 'function') return null;
  const serviceOrigin: unknown = Reflect.get(host, 'serviceOrigin');
  return {
    windowLabel,
    automation: Reflect.get(host, 'automation') === true,
    serviceOrigin: typeof serviceOrigin === 'string' && serviceOrigin !== '' ? serviceOrigin : null,
    setReceiver: (receiver) => {
      Reflect.apply(setReceiver, host, [receiver]);
    },
  };
}
