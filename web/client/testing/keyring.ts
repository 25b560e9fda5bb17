// The host's three session-resume commands over one in-memory item, as the keyring keeps it: the text exactly as
// saved, replaced by the next save, gone after a clear. Tests share one across "restarts" of the client.

import type { SessionResumeCommand, SessionResumeInvoke } from '../account/session-resume';

export interface FakeKeyring {
  readonly invoke: SessionResumeInvoke;
  readonly calls: SessionResumeCommand[];
  stored(): string | null;
  put(text: string | null): void;
}

export function createFakeKeyring(): FakeKeyring {
  let item: string | null = null;
  const calls: SessionResumeCommand[] = [];
  const invoke: SessionResumeInvoke = async (command, args) => {
    calls.push(command);
    switch (command) {
      case 'session_resume_save':
        if (args === undefined) throw 'missing argument "blob"';
        item = args.blob;
        return null;
      case 'session_resume_load':
        return item;
      case 'session_resume_clear':
        item = null;
        return null;
    }
  };
  return {
    invoke,
    calls,
    stored: () => item,
    put: (text) => {
      item = text;
    },
  };
}
