import { useEffect, useRef, useState } from 'preact/hooks';

import { ModalDialog } from '../ui';
import { useTranslator } from '../i18n';
import { FEEDBACK_MAX_LENGTH, feedbackDescription, feedbackSummary } from './feedback-text';
import { pageSettingsPorts } from './page-ports';
import type { SettingsClient, SettingsPorts } from './settings-ports';
import './settings.css';

// Lets a signed-in user tell the makers of the service about a fault, an idea or anything else. Only the text,
// its kind and the program's and system's versions are sent; nothing of the notes.

export type FeedbackKind = 'bug' | 'feature' | 'other';
const KINDS: readonly FeedbackKind[] = ['bug', 'feature', 'other'];

export interface FeedbackDialogProps {
  readonly open: boolean;
  readonly client: SettingsClient | null;
  readonly onClose: () => void;
  readonly ports?: SettingsPorts;
}

export function FeedbackDialog({ open, client, onClose, ports = pageSettingsPorts }: FeedbackDialogProps) {
  const { t } = useTranslator();
  const [kind, setKind] = useState<FeedbackKind>('bug');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    setSent(false);
    setSending(false);
    setError(null);
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const trimmed = message.trim();
  const send = async (event: Event) => {
    event.preventDefault();
    if (trimmed === '' || sending) return;
    setSending(true);
    setError(null);
    try {
      const version = await ports.appVersion().catch(() => 'unknown');
      if (client === null) throw new Error('no service client');
      await client.support.reportIssue({
        type: kind,
        summary: feedbackSummary(trimmed),
        description: feedbackDescription(trimmed, version, ports.userAgent()),
      });
      setMessage('');
      setSent(true);
    } catch {
      setError(t('feedback.sendFailed'));
    } finally {
      setSending(false);
    }
  };

  return (
    <ModalDialog
      open={open}
      onClose={onClose}
      labelledBy="feedback-title"
      className="feedback-dialog"
      role="dialog"
      containFocus
    >
      {sent ? (
        <>
          <h2 id="feedback-title">{t('feedback.thanksTitle')}</h2>
          <p>{t('feedback.thanksDescription')}</p>
          <div class="confirm-actions">
            <button type="button" class="btn-primary" onClick={onClose}>
              {t('dialogs.done')}
            </button>
          </div>
        </>
      ) : (
        <form onSubmit={(event) => void send(event)}>
          <h2 id="feedback-title">{t('feedback.title')}</h2>
          <p>{t('feedback.description')}</p>
          <label class="feedback-field">
            <span>{t('feedback.kind')}</span>
            <select
              class="settings-select"
              value={kind}
              onChange={(event) => {
                const chosen = KINDS.find((known) => known === event.currentTarget.value);
                if (chosen !== undefined) setKind(chosen);
              }}
            >
              {KINDS.map((choice) => (
                <option key={choice} value={choice}>
                  {t(`feedback.kinds.${choice}`)}
                </option>
              ))}
            </select>
          </label>
          <label class="feedback-field">
            <span>{t('feedback.message')}</span>
            <textarea
              ref={field}
              rows={6}
              maxLength={FEEDBACK_MAX_LENGTH}
              value={message}
              onInput={(event) => setMessage(event.currentTarget.value)}
            />
          </label>
          {error !== null && (
            <p class="form-error" role="alert">
              {error}
            </p>
          )}
          <div class="confirm-actions">
            <button type="button" class="btn-secondary" disabled={sending} onClick={onClose}>
              {t('dialogs.cancel')}
            </button>
            <button type="submit" class="btn-primary" disabled={sending || trimmed === ''}>
              {sending ? t('feedback.sending') : t('feedback.send')}
            </button>
          </div>
        </form>
      )}
    </ModalDialog>
  );
}
