import type { QuillmarkClient } from '../client/client';

type ThemeChoice = 'auto' | 'light' | 'dark';

// The workspace's mount point. The tree and the editors are not part of this build: it renders its empty frame.
export interface WorkspaceViewProps {
  readonly client: QuillmarkClient | null;
  readonly repository: unknown;
  readonly sync: string | undefined;
  readonly syncMessage: string | null | undefined;
  readonly onRetrySync: () => void;
  readonly onRequestSignIn: () => void;
  readonly onLock: () => Promise<void>;
  readonly onSignOut: (options: { discardPending: boolean }) => Promise<void>;
  readonly theme: ThemeChoice;
  readonly setTheme: (theme: ThemeChoice) => void;
}

export function WorkspaceView(_props: WorkspaceViewProps) {
  return <div class="workspace" />;
}
