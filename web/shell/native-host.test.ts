import { describe, expect, it } from 'vitest';

import { nativeHostOf } from './native-host';

describe('nativeHostOf', () => {
  const setReceiver = () => undefined;

  it.each([
    ['an https origin', 'https://127.0.0.1:8443', 'https://127.0.0.1:8443'],
    ['no origin', undefined, null],
    ['an empty origin', '', null],
    ['a null origin', null, null],
    ['a number', 443, null],
  ])('reads the service origin the host names: %s', (_, serviceOrigin, expected) => {
    const host = nativeHostOf({ __quillmark: { windowLabel: 'main', serviceOrigin, setReceiver } });
    expect(host?.windowLabel).toBe('main');
    expect(host?.serviceOrigin).toBe(expected);
  });

  it('is driven by automation only when the host says so in plain terms', () => {
    for (const [automation, expected] of [
      [true, true],
      [false, false],
      ['true', false],
      [undefined, false],
    ] as const) {
      expect(nativeHostOf({ __quillmark: { windowLabel: 'main', automation, setReceiver } })?.automation).toBe(
        expected,
      );
    }
  });

  it('finds no host in a page the application does not show', () => {
    expect(nativeHostOf({})).toBeNull();
    expect(nativeHostOf({ __quillmark: { windowLabel: 7, setReceiver } })).toBeNull();
  });
});
