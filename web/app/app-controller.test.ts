import { afterEach, describe, expect, it, vi } from 'vitest';

import { type AppController, createAppController } from './app-controller';
import { fakeClient, fakeShell, fakeVaultSession } from './testing';

const VALID = {
  valid: true,
  userId: 'u1',
  username: 'ada',
  issuedAt: '2026-01-01T00:00:00Z',
  expiresAt: '2026-02-01T00:00:00Z',
};

function setUp(options: {
  exists?: boolean;
  cookie?: typeof VALID | { valid: false };
  requireTouchId?: boolean;
  resumeStored?: boolean;
  auth?: 'ok' | 'canceled';
}) {
  const vault = fakeVaultSession({ exists: options.exists });
  const client = fakeClient(options.cookie ?? { valid: false });
  const shell = fakeShell(options);
  const controller = createAppController({ vault, client, shell });
  return { vault, client, shell, controller };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
let stop: (() => void) | null = null;
async function started(controller: AppController) {
  stop = controller.start();
  await vi.waitFor(() => expect(controller.store.getSnapshot().boot).toBe('signed-out'));
  await settle();
}

afterEach(() => {
  stop?.();
  stop = null;
});

describe('start-up', () => {
  it('with a vault, the vault unlock is the only prompt: the cookie check does not ask again', async () => {
    const { vault, client, shell, controller } = setUp({
      exists: true,
      cookie: VALID,
      requireTouchId: true,
      resumeStored: true,
    });
    await started(controller);
    expect(vault.unlockCached).toHaveBeenCalledTimes(1);
    expect(shell.authenticate).not.toHaveBeenCalled();
    expect(client.tryResumeShortLivedSession).toHaveBeenCalledWith(VALID);
    expect(vault.attachAuthenticated).toHaveBeenCalledTimes(1);
    expect(controller.store.getSnapshot()).toMatchObject({ hasVault: true, signedIn: true });
    expect(shell.clearLegacyCookies).toHaveBeenCalled();
  });

  it('a refused prompt with a stored record stays on sign-in although the cookie is valid', async () => {
    const { vault, client, shell, controller } = setUp({
      cookie: VALID,
      requireTouchId: true,
      resumeStored: true,
      auth: 'canceled',
    });
    await started(controller);
    expect(shell.authenticate).toHaveBeenCalledWith('<startup.touchIdReason>');
    expect(client.tryResumeShortLivedSession).not.toHaveBeenCalled();
    expect(vault.attachAuthenticated).not.toHaveBeenCalled();
    expect(vault.getSnapshot().phase).toBe('locked');
  });

  it('asks nothing when no session record is stored, and resumes from the cookie', async () => {
    const { vault, shell, controller } = setUp({ cookie: VALID, requireTouchId: true, resumeStored: false });
    await started(controller);
    expect(shell.authenticate).not.toHaveBeenCalled();
    expect(vault.attachAuthenticated).toHaveBeenCalledTimes(1);
  });

  it('an unreadable vault check counts as no vault and is logged', async () => {
    const { vault, shell, controller } = setUp({});
    vault.hasVault.mockRejectedValueOnce(new Error('IO'));
    await started(controller);
    expect(shell.log).toHaveBeenCalledWith('Could not check for offline notes:', expect.any(Error));
    expect(vault.unlockCached).not.toHaveBeenCalled();
  });

  it('steps left when the root goes away change nothing', async () => {
    const { vault, controller } = setUp({ cookie: VALID });
    let answer: (value: boolean) => void = () => undefined;
    vault.hasVault.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    controller.start()();
    answer(false);
    await settle();
    expect(controller.store.getSnapshot().boot).toBe('loading');
    expect(vault.attachAuthenticated).not.toHaveBeenCalled();
  });
});

describe('reactions to the session', () => {
  it('switches the layout and the privacy cover with the open session, and the feedback item with sign-in', async () => {
    const { vault, shell, controller } = setUp({ exists: true, cookie: { valid: false } });
    await started(controller);
    expect(shell.applyWindowLayout.mock.calls.map(([layout]) => layout)).toEqual(['login', 'workspace']);
    expect(shell.setSessionUnlocked.mock.calls.map(([value]) => value)).toEqual([false, true]);
    expect(shell.setMenuEnabled).toHaveBeenLastCalledWith('feedback', false);
    await controller.lock();
    expect(vault.getSnapshot().phase).toBe('locked');
    expect(shell.setSessionUnlocked).toHaveBeenLastCalledWith(false);
  });

  it('switches the interface language only once the account stored it', async () => {
    const { client, shell, controller } = setUp({ exists: true, cookie: VALID });
    await started(controller);
    await vi.waitFor(() => expect(controller.store.getSnapshot().themeReady).toBe(true));
    shell.setUiLanguage.mockClear();
    client.updateSettings.mockRejectedValueOnce(new Error('offline'));
    await expect(controller.setLanguage('fr')).rejects.toThrow('offline');
    expect(shell.setUiLanguage).not.toHaveBeenCalled();
    await controller.setLanguage('fr');
    expect(client.updateSettings).toHaveBeenLastCalledWith({ general: expect.objectContaining({ language: 'fr' }) });
    await vi.waitFor(() => expect(shell.setUiLanguage).toHaveBeenLastCalledWith('fr'));
  });

  it('reads the account theme and language once per open session', async () => {
    const { client, shell, controller } = setUp({ exists: true, cookie: VALID });
    await started(controller);
    await vi.waitFor(() => expect(controller.store.getSnapshot().themeReady).toBe(true));
    expect(client.getSettings).toHaveBeenCalledTimes(1);
    expect(shell.applyPageTheme).toHaveBeenLastCalledWith('dark');
    expect(shell.setWindowTheme).toHaveBeenLastCalledWith('dark');
    expect(shell.setUiLanguage).toHaveBeenLastCalledWith('de');
    controller.setTheme('light');
    await settle();
    expect(client.updateSettings).toHaveBeenCalledWith({ general: { theme: 'light', language: 'de', other: 1 } });
  });
});

describe('resume', () => {
  it('concurrent requests share one attempt', async () => {
    const { vault, client, controller } = setUp({ exists: true, cookie: { valid: false } });
    await started(controller);
    expect(controller.store.getSnapshot().signedIn).toBe(false);
    client.checkSessionFromCookie.mockResolvedValue(VALID);
    const answers = await Promise.all([
      controller.ensureSignedIn(),
      controller.ensureSignedIn(),
      controller.ensureSignedIn(),
    ]);
    expect(answers).toEqual([true, true, true]);
    expect(client.checkSessionFromCookie).toHaveBeenCalledTimes(2); // start-up, then the one shared attempt
    expect(vault.attachAuthenticated).toHaveBeenCalledTimes(1);
  });

  it('a sign-in request that cannot resume shows the sign-in overlay', async () => {
    const { controller } = setUp({ exists: true });
    await started(controller);
    await controller.requestSignIn();
    expect(controller.store.getSnapshot().signInOverlay).toBe(true);
  });
});

describe('lock and sign-out', () => {
  it.each([
    [true, 0],
    [false, 1],
  ])('with the system password required %s, the resume record is cleared %i times', async (required, clears) => {
    const { shell, controller } = setUp({ exists: true, requireTouchId: required });
    await started(controller);
    await controller.lock();
    expect(shell.clearResumeRecord).toHaveBeenCalledTimes(clears);
  });

  it('a failed sign-out while the session is still open goes back to the caller', async () => {
    const { vault, controller } = setUp({ exists: true });
    await started(controller);
    vault.signOut.mockRejectedValueOnce(new Error('offline'));
    await expect(controller.signOut({ discardPending: false })).rejects.toThrow('offline');
  });

  it('a sign-out that failed after the session closed is logged and forgets the vault', async () => {
    const { vault, shell, controller } = setUp({ exists: true });
    await started(controller);
    vault.signOut.mockImplementationOnce(async () => {
      vault.publish({ phase: 'locked' });
      throw new Error('offline');
    });
    await controller.signOut({ discardPending: false });
    expect(shell.log).toHaveBeenCalledWith('Server sign-out failed:', expect.any(Error));
    expect(controller.store.getSnapshot()).toMatchObject({ hasVault: false, language: null });
  });
});

describe('menu actions', () => {
  it('opens settings and feedback only when no dialog is up, and the help page', async () => {
    const { shell, controller } = setUp({});
    shell.hasOpenDialog.mockReturnValueOnce(true);
    controller.menuAction('settings');
    expect(controller.store.getSnapshot().settings.open).toBe(false);
    controller.menuAction('settings');
    expect(controller.store.getSnapshot().settings.open).toBe(true);
    controller.menuAction('help');
    expect(shell.openExternalUrl).toHaveBeenCalledWith('https://notes.example/support');
    shell.hasOpenDialog.mockReturnValueOnce(true);
    controller.menuAction('feedback');
    expect(controller.store.getSnapshot().feedbackOpen).toBe(false);
    controller.menuAction('feedback');
    expect(controller.store.getSnapshot().feedbackOpen).toBe(true);
  });
});
