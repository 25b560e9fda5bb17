// The sign-in screen rendered with a fake service client and host: each form's paths, the provider stages, the
// overlay variant and the Escape key.

import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { QuillmarkAPIError, QuillmarkAuthError, type QuillmarkClient, QuillmarkNetworkError } from '../client';
import { Translator } from '../i18n';
import { SignInScreen, type SignInHost, type SignInScreenProps } from './SignInScreen';

afterEach(cleanup);
// Each test renders the whole screen and waits on its steps: seconds when other builds share the machine.
vi.setConfig({ testTimeout: 20_000 });

interface Exchange {
  userExists?: boolean;
  emailExists?: boolean;
  googleProfile?: { email: string };
}

function fakeClient(options: { providers?: { google: boolean; apple: boolean }; exchange?: Exchange } = {}) {
  const auth = {
    login: vi.fn(async (_identifier: string, _password: string): Promise<unknown> => ({ userId: 'u1' })),
    register: vi.fn(async (..._args: unknown[]) => ({ requiresEmailVerification: true })),
    suggestUsername: vi.fn(async (email: string) => email.split('@')[0]?.replace(/\W/g, '') ?? 'user'),
    resendVerificationEmail: vi.fn(async (..._args: unknown[]) => undefined),
  };
  const oauth = {
    getBrowserStatus: vi.fn(async () => options.providers ?? { google: true, apple: true }),
    startBrowserAuth: vi.fn(async (provider: string) => ({
      url: `https://provider.test/${provider}`,
      flowId: 'f1',
      verifier: 'v',
    })),
    exchangeBrowserAuth: vi.fn(async () => ({ oauthToken: 'token', provider: 'google', ...options.exchange })),
    loginOAuthUser: vi.fn(async (..._args: unknown[]): Promise<unknown> => ({})),
    registerOAuthUser: vi.fn(async (..._args: unknown[]): Promise<unknown> => ({})),
    clearPendingLogin: vi.fn(),
  };
  const client = {
    auth,
    oauth,
    getConfig: () => ({ apiBaseUrl: 'https://notes.test/api', publicOrigin: 'https://notes.test' }),
  } as unknown as QuillmarkClient;
  return { client, auth, oauth };
}

function fakeHost(opener: SignInHost['opener'] = async () => 'a'.repeat(64)) {
  return {
    opener: vi.fn(opener),
    fitWindow: vi.fn(async (_height: number, _shrink: boolean) => undefined),
    openUrl: vi.fn(async (_url: string) => undefined),
  };
}

function renderScreen(props: Partial<SignInScreenProps> = {}, fake = fakeClient(), host = fakeHost()) {
  const onSignedIn = vi.fn(async () => undefined);
  const view = render(<SignInScreen client={fake.client} onSignedIn={onSignedIn} host={host} {...props} />);
  return { ...view, ...fake, host, onSignedIn };
}

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.input(field(id), { target: { value } });
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const submit = (step: string) =>
  fireEvent.submit(document.querySelector(`form[data-step="${step}"]`) as HTMLFormElement);
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const escape = () => fireEvent.keyDown(window, { key: 'Escape' });
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

describe('sign-in form', () => {
  it('in the window: signs in with the trimmed identifier, empties the password, fits the window', async () => {
    const { auth, onSignedIn, host } = renderScreen();
    expect(heading()).toBe('Sign in to Quillmark');
    expect(screen.getByText('New to Quillmark?')).toBeTruthy();
    expect(host.fitWindow).toHaveBeenCalledWith(expect.any(Number), true);
    expect(document.activeElement).toBe(field('identifier'));
    type('identifier', '  someone@example.test ');
    type('password', 'secret');
    submit('signin');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(auth.login).toHaveBeenCalledWith('someone@example.test', 'secret');
    expect(field('password').value).toBe('');
  });

  it('over the workspace: "Sign in to sync", "Keep working offline" instead of creating, no window fitting', () => {
    const onCancel = vi.fn();
    const host = fakeHost();
    const overlay = document.createElement('div');
    overlay.className = 'signin-overlay';
    document.body.append(overlay);
    const { onSignedIn } = renderScreen({ onCancel }, fakeClient(), host);
    cleanup();
    render(<SignInScreen client={fakeClient().client} onSignedIn={onSignedIn} onCancel={onCancel} host={host} />, {
      container: overlay,
    });
    host.fitWindow.mockClear();
    expect(heading()).toBe('Sign in to sync');
    expect(screen.getByText('Your notes stay open while you sign in.')).toBeTruthy();
    expect(screen.queryByText('Create an account')).toBeNull();
    fireEvent.click(button('Keep working offline'));
    expect(onCancel).toHaveBeenCalled();
    type('identifier', 'x');
    expect(host.fitWindow).not.toHaveBeenCalled();
    overlay.remove();
  });

  it('offers the offline notes when a vault exists', () => {
    const onOpenOffline = vi.fn();
    renderScreen({ onOpenOffline });
    fireEvent.click(button('Open offline notes on this computer'));
    expect(onOpenOffline).toHaveBeenCalled();
  });

  it.each([
    [
      '401 shakes the fields',
      new QuillmarkAuthError('Invalid credentials', 'login', { statusCode: 401 }),
      'That email/username and password don’t match. Try again.',
      true,
    ],
    [
      '429',
      new QuillmarkAPIError('Slow down', 'RATE_LIMITED', 429),
      'Too many attempts. Wait a moment and try again.',
      false,
    ],
    [
      'a network failure',
      new QuillmarkNetworkError('Network request failed'),
      'Can’t reach Quillmark. Check your connection and try again.',
      false,
    ],
  ])('a refusal: %s', async (_name, error, text, shakes) => {
    const { auth, onSignedIn } = renderScreen();
    auth.login.mockRejectedValue(error);
    type('identifier', 'someone');
    type('password', 'wrong');
    submit('signin');
    await waitFor(() => {
      expect(alertText()).toBe(text);
      expect(document.querySelector('.auth-group')?.classList.contains('auth-shake')).toBe(shakes);
    });
    expect(button('Sign In').disabled).toBe(false);
    expect(field('password').value).toBe('wrong');
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('a failure after the sign-in was accepted shows its message', async () => {
    const { onSignedIn } = renderScreen();
    onSignedIn.mockRejectedValue(new Error('The offline notes could not be opened.'));
    type('identifier', 'someone');
    type('password', 'right');
    submit('signin');
    await waitFor(() => expect(alertText()).toBe('The offline notes could not be opened.'));
  });

  it('sends nothing without an identifier and a password', () => {
    const { auth } = renderScreen();
    type('identifier', '   ');
    type('password', 'secret');
    expect(button('Sign In').disabled).toBe(true);
    submit('signin');
    expect(auth.login).not.toHaveBeenCalled();
  });
});

async function toSignUp(identifier = 'new@example.test') {
  type('identifier', identifier);
  fireEvent.click(button('Create an account'));
  await screen.findByRole('heading', { name: 'Create your account' });
}

function fillSignUp(password: string, confirm = password) {
  type('signup-password', password);
  type('signup-confirm', confirm);
  const [acknowledge, agree] = [...document.querySelectorAll<HTMLInputElement>('.auth-check input')];
  fireEvent.click(acknowledge as HTMLInputElement);
  fireEvent.click(agree as HTMLInputElement);
}

describe('sign-up and verification', () => {
  it('an 11-character password is refused before any request', async () => {
    const { auth } = renderScreen();
    await toSignUp();
    expect(field('signup-email').value).toBe('new@example.test');
    fillSignUp('abcdefghijk');
    submit('signup');
    expect(alertText()).toBe('Password must be at least 12 characters.');
    expect(auth.suggestUsername).not.toHaveBeenCalled();
    expect(auth.register).not.toHaveBeenCalled();
  });

  it.each([
    ['', 'Correct horse 1', 'Enter your email address.'],
    ['not-an-address', 'Correct horse 1', 'That doesn’t look like a valid email address.'],
    ['a@b.test', 'Correct horse 1', 'Passwords don’t match.'],
  ])('checks in order: "%s"', async (email, password, text) => {
    const { auth } = renderScreen();
    await toSignUp('');
    type('signup-email', email);
    fillSignUp(password, 'something else');
    submit('signup');
    expect(alertText()).toBe(text);
    expect(auth.register).not.toHaveBeenCalled();
  });

  it.each([
    // password, confirmation, first box, second box → hints next to the confirmation and the two boxes
    [
      'Correct horse 1',
      'Correct',
      false,
      false,
      [
        null,
        'Please acknowledge that Quillmark cannot recover your password.',
        'Please accept the Terms of Service and Privacy Policy.',
      ],
    ],
    [
      'Correct horse 1',
      'Correct horse 1',
      false,
      true,
      [null, 'Please acknowledge that Quillmark cannot recover your password.', null],
    ],
    [
      'Correct horse 1',
      'Correct horse 1',
      true,
      false,
      [null, null, 'Please accept the Terms of Service and Privacy Policy.'],
    ],
    ['Correct horse 1', 'Correct horse 2', true, true, ['Passwords don’t match.', null, null]],
    ['Correct horse 1', 'Wrong', true, true, ['Passwords don’t match.', null, null]],
    ['Correct horse 1', 'Correct horse 1 and more', true, true, ['Passwords don’t match.', null, null]],
    ['Correct horse 1', 'Correct horse 1', true, true, [null, null, null]],
  ] as const)(
    'says next to the field what keeps the button disabled: %s / %s / %s / %s',
    async (password, confirm, acknowledged, agreed, hints) => {
      renderScreen();
      await toSignUp();
      type('signup-password', password);
      type('signup-confirm', confirm);
      const [acknowledge, agree] = [...document.querySelectorAll<HTMLInputElement>('.auth-check input')];
      if (acknowledged) fireEvent.click(acknowledge as HTMLInputElement);
      if (agreed) fireEvent.click(agree as HTMLInputElement);
      const shown = (id: string) => {
        const hint = document.getElementById(id) as HTMLElement;
        return hint.hidden ? null : hint.textContent;
      };
      expect(['signup-confirm-hint', 'signup-acknowledge-hint', 'signup-terms-hint'].map(shown)).toEqual(hints);
      expect(field('signup-confirm').getAttribute('aria-describedby')).toBe('signup-confirm-hint');
      expect(button('Create Account').disabled).toBe(!(acknowledged && agreed));
    },
  );

  it('says it in the interface language', async () => {
    await Translator.changeLanguage('de');
    try {
      renderScreen();
      type('identifier', 'neu@example.test');
      fireEvent.click(button('Konto erstellen'));
      await screen.findByRole('heading', { level: 1 });
      type('signup-password', 'Correct horse 1');
      type('signup-confirm', 'Correct horse 2');
      expect(document.getElementById('signup-confirm-hint')?.textContent).toBe('Die Passwörter stimmen nicht überein.');
      expect(document.getElementById('signup-terms-hint')?.textContent).toBe(
        'Bitte akzeptieren Sie die Nutzungsbedingungen und die Datenschutzerklärung.',
      );
    } finally {
      await Translator.changeLanguage('en');
    }
  });

  it('an address that already has an account', async () => {
    const { auth } = renderScreen();
    auth.register.mockRejectedValue(
      new QuillmarkAuthError('Email taken', 'registration', { code: 'EMAIL_EXISTS', statusCode: 409 }),
    );
    await toSignUp();
    fillSignUp('Correct horse 12');
    submit('signup');
    await waitFor(() => expect(alertText()).toBe('An account with that email already exists. Sign in instead.'));
  });

  it('registers, asks to confirm the address in bold (markup shown as text), resends, and returns prefilled', async () => {
    const { auth } = renderScreen();
    const address = '<i>odd</i>@example.test';
    await toSignUp(address);
    fillSignUp('Correct horse 12');
    submit('signup');
    await screen.findByRole('heading', { name: 'Check your email' });
    expect(auth.register).toHaveBeenCalledWith('ioddi', 'Correct horse 12', {
      email: address,
      marketingContactConsent: false,
      locale: 'en',
    });
    const bold = document.querySelector('.auth-subtitle strong');
    expect(bold?.textContent).toBe(address);
    expect(document.querySelector('.auth-subtitle i')).toBeNull();

    fireEvent.click(button('Resend Email'));
    await screen.findByText('Sent. It can take a minute to arrive.');
    expect(auth.resendVerificationEmail).toHaveBeenCalledWith(address, 'en');

    fireEvent.click(button('Sign In'));
    await screen.findByRole('heading', { name: 'Sign in to Quillmark' });
    expect(field('identifier').value).toBe(address);
  });

  it('without verification goes straight back to sign-in with the address', async () => {
    const { auth } = renderScreen();
    auth.register.mockResolvedValue({ requiresEmailVerification: false });
    await toSignUp();
    fillSignUp('Correct horse 12');
    submit('signup');
    await screen.findByRole('heading', { name: 'Sign in to Quillmark' });
    expect(field('identifier').value).toBe('new@example.test');
  });

  it("Escape in the sign-up form returns to sign-in; the legal links open the service's pages", async () => {
    const { host } = renderScreen();
    await toSignUp();
    fireEvent.click(screen.getByText('Privacy Policy'));
    expect(host.openUrl).toHaveBeenCalledWith('https://notes.test/privacy');
    escape();
    await screen.findByRole('heading', { name: 'Sign in to Quillmark' });
  });
});

describe('provider accounts', () => {
  it('shows Apple before Google whatever the service lists, and nothing without providers', async () => {
    renderScreen();
    await waitFor(() => expect(document.querySelectorAll('.auth-provider')).toHaveLength(2));
    expect([...document.querySelectorAll('.auth-provider')].map((element) => element.textContent)).toEqual([
      'Sign in with Apple',
      'Sign in with Google',
    ]);
    cleanup();
    renderScreen({}, fakeClient({ providers: { google: false, apple: false } }));
    await Promise.resolve();
    expect(document.querySelector('.auth-or')).toBeNull();
  });

  it('Escape while the provider window is open cancels it', async () => {
    let signal: AbortSignal | undefined;
    const host = fakeHost((_url, given) => {
      signal = given;
      return new Promise(() => undefined);
    });
    const { oauth } = renderScreen({}, fakeClient(), host);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Google' }));
    await screen.findByRole('heading', { name: 'Continue with Google' });
    expect(document.activeElement).toBe(button('Cancel'));
    escape();
    await screen.findByRole('heading', { name: 'Sign in to Quillmark' });
    expect(signal?.aborted).toBe(true);
    expect(oauth.clearPendingLogin).toHaveBeenCalled();
  });

  it('an identity with an account unlocks; every wrong passphrase shakes the field again', async () => {
    const { oauth, onSignedIn } = renderScreen({}, fakeClient({ exchange: { userExists: true } }));
    oauth.loginOAuthUser.mockRejectedValue(
      new QuillmarkAuthError('Invalid encryption passphrase', 'oauth_login', { code: 'INVALID_PASSPHRASE' }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Apple' }));
    await screen.findByRole('heading', { name: 'Enter your passphrase' });
    const group = document.querySelector('.auth-group') as HTMLElement;
    const shakes = vi.spyOn(group.classList, 'add');
    for (const attempt of [1, 2]) {
      type('provider-passphrase', `wrong ${attempt}`);
      submit('unlock');
      await waitFor(() => expect(shakes.mock.calls.filter(([name]) => name === 'auth-shake')).toHaveLength(attempt));
      expect(alertText()).toBe('That passphrase isn’t right. Try again.');
    }
    oauth.loginOAuthUser.mockResolvedValue({});
    type('provider-passphrase', 'right one');
    submit('unlock');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(oauth.loginOAuthUser).toHaveBeenLastCalledWith('token', 'right one');
  });

  it('a new Google identity: decide, create with the suggested username, checks in order, then registers', async () => {
    const fake = fakeClient({ exchange: { googleProfile: { email: 'pat.doe@example.test' } } });
    const { oauth, auth } = renderScreen({}, fake);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Google' }));
    await screen.findByRole('heading', { name: 'Google isn’t connected yet' });
    expect(screen.getByText('pat.doe@example.test')).toBeTruthy();
    fireEvent.click(button('Create New Account'));
    await screen.findByRole('heading', { name: 'Create your account' });
    await waitFor(() => expect(field('provider-username').value).toBe('patdoe'));
    expect(auth.suggestUsername).toHaveBeenCalledWith('pat.doe@example.test');

    const steps: Array<[() => void, string]> = [
      [() => type('provider-username', '  '), 'Choose a username.'],
      [() => type('provider-username', 'pat'), 'Use at least 12 characters for your passphrase.'],
      [
        () => {
          type('provider-new-passphrase', 'a long passphrase');
          type('provider-confirm-passphrase', 'another');
        },
        'The passphrases don’t match.',
      ],
      [
        () => type('provider-confirm-passphrase', 'a long passphrase'),
        'Confirm that you understand there is no reset, and accept the terms.',
      ],
    ];
    for (const [change, text] of steps) {
      act(change);
      submit('create');
      expect(alertText()).toBe(text);
    }
    expect(oauth.registerOAuthUser).not.toHaveBeenCalled();
    const [noRecovery, agree] = [...document.querySelectorAll<HTMLInputElement>('.auth-check input')];
    fireEvent.click(noRecovery as HTMLInputElement);
    fireEvent.click(agree as HTMLInputElement);
    expect(document.querySelector('.auth-strength')?.className).toBe('auth-strength auth-strength--medium');
    submit('create');
    await waitFor(() =>
      expect(oauth.registerOAuthUser).toHaveBeenCalledWith('token', 'pat', 'a long passphrase', {
        tosAccepted: true,
        privacyPolicyAccepted: true,
        marketingContactConsent: false,
      }),
    );
  });

  it('an e-mail that has a password account offers only the password; Escape goes back to choosing', async () => {
    renderScreen({}, fakeClient({ exchange: { emailExists: true, googleProfile: { email: 'kim@example.test' } } }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in with Google' }));
    await screen.findByRole('heading', { name: 'You already have an account' });
    expect(screen.queryByRole('button', { name: 'Create New Account' })).toBeNull();
    expect(document.activeElement).toBe(button('Sign In with Password'));
    fireEvent.click(button('Sign In with Password'));
    await screen.findByRole('heading', { name: 'Sign in to Quillmark' });
    expect(field('identifier').value).toBe('kim@example.test');
  });
});
