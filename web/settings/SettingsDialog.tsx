import type { QuillmarkClient } from '../client/client';

// The settings and feedback dialogs' mount points. Their panes are not part of this build: each renders an empty
// element while open.
export interface SettingsDialogProps {
  readonly open: boolean;
  readonly initialPane: string | null;
  readonly onClose: () => void;
  readonly client: QuillmarkClient | null;
  readonly signedIn: boolean;
  readonly repository: unknown;
  readonly onLanguageChange: (language: string | null) => Promise<void>;
}

export function SettingsDialog({ open }: SettingsDialogProps) {
  return open ? <div class="settings-dialog" /> : null;
}

export interface FeedbackDialogProps {
  readonly open: boolean;
  readonly client: QuillmarkClient | null;
  readonly onClose: () => void;
}

export function FeedbackDialog({ open }: FeedbackDialogProps) {
  return open ? <div class="feedback-dialog" /> : null;
}
