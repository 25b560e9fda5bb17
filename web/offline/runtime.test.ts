// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { createApplicationRuntime, defaultRuntime, offlineError } from './runtime';

describe('engine runtimes', () => {
  it('fill the placeholders they are given and leave the others as written', () => {
    expect(defaultRuntime.message('offlineRepository.serverConflictCopy', { label: 'Plans' })).toBe(
      'Plans (server conflict copy)',
    );
    expect(defaultRuntime.message('offlineRepository.serverConflictCopy', { label: null })).toBe(
      '{{label}} (server conflict copy)',
    );
    expect(defaultRuntime.message('vaultStore.closed')).toBe('Vault store is closed');
  });

  it('look texts up under vault.engine in the translations, and errors carry the key as code', () => {
    const asked: string[] = [];
    const runtime = createApplicationRuntime((key, params) => {
      asked.push(key);
      return `Übersetzt ${String(params?.['label'] ?? '')}`.trim();
    });
    const error = offlineError(runtime, 'offlineRepository.untitled');
    expect(error).toMatchObject({ name: 'OfflineError', code: 'offlineRepository.untitled', message: 'Übersetzt' });
    expect(asked).toEqual(['vault.engine.offlineRepository.untitled']);
    expect(runtime.randomBytes(70_000)).toHaveLength(70_000);
    expect(runtime.randomUUID()).toMatch(/^[0-9a-f-]{36}$/);
  });
});
