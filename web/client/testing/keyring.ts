// The host's three session-resume commands over one in-memory item, as the keyring keeps it: the text exactly as
// saved, replaced by the next save, gone after a clear. Tests share one across "restarts" of the client.

import type { SessionResumeCommand, SessionResumeInvoke } from '..';

/** A keyring that answers late: reads wait until released. */
export interface HeldLoads {
  /** Settles once a read is waiting. */
  readonly waiting: Promise<void>;
  /** Lets every waiting and later read through. */
  release(): void;
}

export interface FakeKeyring {
  readonly invoke: SessionResumeInvoke;
  readonly calls: SessionResumeCommand[];
  stored(): string | null;
  put(text: string | null): void;
  /** From now on reads wait (the keyring is slow to answer, or asks the user first) until released. */
  holdLoads(): HeldLoads;
}

export function createFakeKeyring(): FakeKeyring {
  let item: string | null = null;
  const calls: SessionResumeCommand[] = [];
  let gate: Promise<void> | null = null;
  let readWaits = () => undefined as void;
  const invoke: SessionResumeInvoke = async (command, args) => {
    calls.push(command);
    switch (command) {
      case 'session_resume_save':
        if (args === undefined) throw 'missing argument "blob"';
        item = args.blob;
        return null;
      case 'session_resume_load':
        if (gate !== null) {
          readWaits();
          await gate;
        }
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
    holdLoads: () => {
      let release = () => undefined as void;
      gate = new Promise<void>((resolve) => {
        release = () => {
          gate = null;
          resolve();
        };
      });
      const waiting = new Promise<void>((resolve) => {
        readWaits = resolve;
      });
      return { waiting, release };
    },
  };
}
