import type { QuillmarkClient } from '../client/client';

// The sign-in screen's mount point. Its steps are not part of this build: it renders its empty frame.
export interface SignInScreenProps {
  readonly client: QuillmarkClient | null;
  readonly onSignedIn: () => Promise<void>;
  /** Offered as a link when an offline vault exists. */
  readonly onOpenOffline?: () => void;
  /** Present when the screen is shown over the workspace. */
  readonly onCancel?: () => void;
}

export function SignInScreen(_props: SignInScreenProps) {
  return <div class="auth-screen" />;
}
