// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { ClientLogger, type LoggerOptions } from './logger';
import { LOG_LIMIT, REDACTED, redactForLog } from './redaction';

let counter = 0;
function logger(options: Partial<LoggerOptions> = {}): ClientLogger {
  return new ClientLogger({
    enabled: true,
    redactSensitive: true,
    maxLogEntries: 1000,
    logToConsole: false,
    randomUUID: () => `id-${(counter += 1)}`,
    ...options,
  });
}

describe('redaction', () => {
  it('keeps the secrets of a login body out of the log and summarises ciphertext', () => {
    const logged = redactForLog(
      {
        username: 'alice',
        loginNonce: 'aa'.repeat(32),
        authSignature: 'bb'.repeat(64),
        authProof: 'cc'.repeat(32),
        authPublicKey: 'dd'.repeat(32),
        labelEncrypted: 'ee'.repeat(40),
        sharedCode: 'x',
      },
      true,
    );
    expect(logged).toEqual({
      username: 'alice',
      loginNonce: REDACTED,
      authSignature: REDACTED,
      authProof: REDACTED,
      authPublicKey: REDACTED,
      labelEncrypted: {
        kind: 'encrypted',
        valueType: 'string',
        encoding: 'hex',
        length: 80,
        preview: `${'ee'.repeat(32)}…`,
      },
      sharedCode: REDACTED,
    });
  });

  it.each([
    ['password', 'p'],
    ['new_password', 'p'],
    ['kMaster_master', 'k'],
    ['private_key', 'k'],
    ['ivPrivateKey', 'k'],
    ['privateKeyIv', 'k'],
    ['passwordSalt', 's'],
    ['oauthToken', 't'],
    ['flowId', 'f'],
    ['completion_code', 'c'],
    ['passphraseVerifierToken', 'v'],
  ])('redacts the value of %j', (key, value) => {
    expect(redactForLog({ [key]: value }, true)).toEqual({ [key]: REDACTED });
  });

  it('still redacts share codes when redaction is off, and nothing else', () => {
    expect(redactForLog({ shared_code: 'x', password: 'p' }, false)).toEqual({ shared_code: REDACTED, password: 'p' });
  });

  it('bounds long text, binary data, deep nesting and large collections', () => {
    const long = 'x'.repeat(1500);
    expect(redactForLog({ note: long }, true)).toEqual({ note: `${'x'.repeat(1024)}… [1500 chars]` });
    expect(redactForLog({ blob: new Uint8Array(10) }, true)).toEqual({ blob: '[binary: 10 bytes]' });
    let deep: unknown = 'bottom';
    for (let i = 0; i < 12; i += 1) deep = { next: deep };
    expect(JSON.stringify(redactForLog(deep, true))).toContain(LOG_LIMIT);
    const many = redactForLog(
      Array.from({ length: 500 }, (_, i) => i),
      true,
    ) as unknown[];
    expect(many.length).toBeLessThan(500);
    expect(many.at(-1)).toBe(LOG_LIMIT);
    const wide = redactForLog(Object.fromEntries(Array.from({ length: 500 }, (_, i) => [`k${i}`, i])), true);
    expect((wide as Record<string, unknown>)['__logLimit']).toBe(LOG_LIMIT);
  });
});

describe('ClientLogger', () => {
  it('keeps at most maxLogEntries, dropping the oldest', () => {
    const log = logger({ maxLogEntries: 3 });
    for (const endpoint of ['/a', '/b', '/c', '/d']) {
      log.completeLog(log.startLog(`api.get.${endpoint}`, { method: 'GET', endpoint }), { status: 'success' });
    }
    expect(log.getLogs().map((entry) => entry.endpoint)).toEqual(['/b', '/c', '/d']);
  });

  it('records nothing while switched off and forgets pending entries when switched off', () => {
    const log = logger();
    const pending = log.startLog('api.get./a', { method: 'GET', endpoint: '/a' });
    log.setEnabled(false);
    log.completeLog(pending, { status: 'success' });
    expect(log.startLog('api.get./b', { method: 'GET', endpoint: '/b' })).toBe('');
    expect(log.getLogs()).toEqual([]);
  });

  it('exports CSV with quoted cells and an error column, and keeps a throwing listener from breaking it', () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const log = logger();
    log.onLog(() => {
      throw new Error('listener broke');
    });
    const id = log.startLog('api.post./users/login', {
      method: 'POST',
      endpoint: '/users/login',
      input: { password: 'p' },
    });
    log.completeLog(id, { status: 'error', error: { name: 'APIError', message: 'Say "no"', code: 'X' } });
    const [header, row] = log.exportCSV().split('\n');
    expect(consoleError).toHaveBeenCalledWith('[Quillmark] Error in log listener:', expect.any(Error));
    expect(header).toBe('timestamp,operation,method,endpoint,status,duration,error');
    expect(row).toMatch(
      /^"[^"]+","api\.post\.\/users\/login","POST","\/users\/login","error","\d+\.\d\d","Say ""no"""$/,
    );
    expect(log.getLogs()[0]?.input).toEqual({ password: REDACTED });
    expect(log.getProofLogs()[0]?.input).toEqual({ kind: 'object', fields: { password: { kind: 'redacted' } } });
    expect(logger().exportCSV()).toBe('timestamp,operation,method,endpoint,status,duration,error\n');
  });
});
