import { describe, expect, it } from 'vitest';

import { type BootPhase, chooseScreen, type Screen, type VaultPhase } from './app-state';

describe('chooseScreen', () => {
  const table: Array<[BootPhase, VaultPhase, Screen]> = [
    ['loading', 'locked', 'boot'],
    ['loading', 'opening', 'boot'],
    ['loading', 'open', 'workspace'],
    ['loading', 'blocked', 'blocked'],
    ['signed-out', 'locked', 'sign-in'],
    ['signed-out', 'opening', 'boot'],
    ['signed-out', 'open', 'workspace'],
    ['signed-out', 'blocked', 'blocked'],
  ];
  it.each(table)('boot %s, vault %s: %s', (boot, vault, screen) => {
    expect(chooseScreen(boot, vault)).toBe(screen);
  });
});
