import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { Translator } from '../i18n';
import { FeedbackDialog } from './FeedbackDialog';
import { feedbackDescription, feedbackSummary, systemOfUserAgent } from './feedback-text';
import type { SettingsClient, SettingsPorts } from './settings-ports';

beforeAll(async () => {
  await Translator.changeLanguage('en');
});
afterEach(cleanup);

const LINUX_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15';

describe('the texts sent', () => {
  it.each([
    ['exactly 120 characters is its own summary', 'a'.repeat(120), 'a'.repeat(120)],
    ['121 characters give the first 117 and an ellipsis', 'b'.repeat(121), `${'b'.repeat(117)}…`],
    [
      'a character outside the basic plane is not cut in half',
      `${'c'.repeat(116)}😀${'d'.repeat(10)}`,
      `${'c'.repeat(116)}…`,
    ],
  ])('%s', (_, message, summary) => {
    expect(feedbackSummary(message)).toBe(summary);
    expect(feedbackSummary(message).length).toBeLessThanOrEqual(120);
  });

  it.each([
    [LINUX_AGENT, 'Linux x86_64'],
    ['Mozilla/5.0 (X11; Ubuntu; Linux aarch64; rv:120.0)', 'Linux aarch64'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'unknown'],
    ['', 'unknown'],
  ])('the system of %j is %s', (agent, system) => {
    expect(systemOfUserAgent(agent)).toBe(system);
  });

  it('keeps the message as typed inside and ends with the program and system', () => {
    expect(feedbackDescription('line one\n\nline two', '1.2.3', LINUX_AGENT)).toBe(
      'line one\n\nline two\n\n— Quillmark for Linux 1.2.3, Linux x86_64',
    );
  });
});

function setup(report = vi.fn(async () => undefined), appVersion = async () => '1.2.3') {
  const client = { support: { reportIssue: report } } as unknown as SettingsClient;
  const ports = { appVersion, userAgent: () => LINUX_AGENT } as unknown as SettingsPorts;
  const onClose = vi.fn();
  const view = render(<FeedbackDialog open client={client} ports={ports} onClose={onClose} />);
  const rerender = (open: boolean) =>
    view.rerender(<FeedbackDialog open={open} client={client} ports={ports} onClose={onClose} />);
  return { report, rerender, onClose };
}

describe('the dialog', () => {
  it('cannot send a message of only spaces', () => {
    const { report } = setup();
    fireEvent.input(screen.getByLabelText('Your message'), { target: { value: '   ' } });
    const send = screen.getByRole('button', { name: 'Send' });
    expect((send as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(send.closest('form') as HTMLFormElement);
    expect(report).not.toHaveBeenCalled();
  });

  it('sends the kind, summary and description; after reopening shows an empty form with the kind kept', async () => {
    const { report, rerender } = setup(
      vi.fn(async () => undefined),
      async () => Promise.reject(new Error('no host')),
    );
    fireEvent.change(screen.getByLabelText('What is it about?'), { target: { value: 'feature' } });
    fireEvent.input(screen.getByLabelText('Your message'), { target: { value: '  Dark mode\nfor print  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Thank you')).toBeTruthy();
    expect(report).toHaveBeenCalledWith({
      type: 'feature',
      summary: 'Dark mode\nfor print',
      description: 'Dark mode\nfor print\n\n— Quillmark for Linux unknown, Linux x86_64',
    });
    rerender(false);
    rerender(true);
    expect((screen.getByLabelText('Your message') as HTMLTextAreaElement).value).toBe('');
    expect((screen.getByLabelText('What is it about?') as HTMLSelectElement).value).toBe('feature');
  });

  it('a failed send shows its text and keeps the message', async () => {
    setup(vi.fn(async () => Promise.reject(new Error('offline'))));
    fireEvent.input(screen.getByLabelText('Your message'), { target: { value: 'It crashed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Couldn’t send your feedback.');
    await waitFor(() =>
      expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect((screen.getByLabelText('Your message') as HTMLTextAreaElement).value).toBe('It crashed');
  });
});
