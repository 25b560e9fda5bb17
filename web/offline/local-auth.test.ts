import { describe, expect, it } from 'vitest';

import { authenticateLocally } from './local-auth';

describe('authenticateLocally', () => {
  it('resolves "ok" when the host accepts and passes the reason on', async () => {
    const reasons: string[] = [];
    const outcome = await authenticateLocally(async (reason) => {
      reasons.push(reason);
      return null;
    }, 'Unlock your offline notes');
    expect(outcome).toBe('ok');
    expect(reasons).toEqual(['Unlock your offline notes']);
  });

  it.each([
    { name: 'canceled text', rejection: 'canceled', outcome: 'canceled' },
    { name: 'failed text', rejection: 'failed', outcome: 'failed' },
    { name: 'unavailable text', rejection: 'unavailable', outcome: 'unavailable' },
    { name: 'an Error carrying the word', rejection: new Error('unavailable'), outcome: 'unavailable' },
    { name: 'any other text', rejection: 'Command local_auth_authenticate not allowed by ACL', outcome: 'failed' },
    { name: 'a word in other case', rejection: 'Canceled', outcome: 'failed' },
    { name: 'not a text at all', rejection: { code: 1 }, outcome: 'failed' },
  ])('maps a rejection with $name to "$outcome" and never rejects', async ({ rejection, outcome }) => {
    await expect(authenticateLocally(() => Promise.reject(rejection), 'reason')).resolves.toBe(outcome);
  });

  it('uses the translated resume reason by default', async () => {
    const reasons: string[] = [];
    await authenticateLocally(async (reason) => {
      reasons.push(reason);
    });
    expect(reasons[0]).toBe('Unlock Quillmark');
  });
});
