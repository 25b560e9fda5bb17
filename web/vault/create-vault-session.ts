// The main window's vault session wired to the host: the native vault over the vault commands, local unlock,
// the session-resume record, and the translated texts. The capture importer, the reminder planner, the video
// sessions and the welcome tree plug in through `VaultSessionPorts`; the idle ports do nothing.

import type { QuillmarkClient } from '../client';
import { Translator } from '../i18n';
import {
  authenticateLocally,
  type CaptureImporterPort,
  createApplicationRuntime,
  IDLE_CAPTURE_IMPORTER,
  IDLE_REMINDER_PLANNER,
  NativeVault,
  type ReminderPlannerPort,
  type SessionClient,
  syncMerges,
  type VaultNativeApi,
  VaultSession,
} from '../offline';
import { invokeNative, invokeNativeJson } from '../shell';

export interface VaultSessionPorts {
  readonly captures: CaptureImporterPort;
  readonly reminders: ReminderPlannerPort;
  /** Closes every video session; awaited before the vault locks or resets. */
  closeAllVideoSessions(): Promise<void>;
  /** Seeds the welcome tree of a first sign-in; runs after each attach, before the first sync. */
  seedWelcomeTree(client: QuillmarkClient): Promise<unknown>;
}

export const IDLE_SESSION_PORTS: VaultSessionPorts = {
  captures: IDLE_CAPTURE_IMPORTER,
  reminders: IDLE_REMINDER_PLANNER,
  closeAllVideoSessions: async () => undefined,
  seedWelcomeTree: async () => false,
};

export function nativeVaultApi(): VaultNativeApi {
  return {
    invoke: (name, args) => invokeNativeJson(name, args),
    writeMedia: (bytes, headers) => invokeNative('vault_media_write', bytes, { headers: { ...headers } }),
    readMedia: (args) => invokeNative('vault_media_read', { ...args }),
  };
}

export function createVaultSession(
  client: QuillmarkClient,
  ports: VaultSessionPorts = IDLE_SESSION_PORTS,
): VaultSession {
  const runtime = createApplicationRuntime((key, params) => Translator.t(key, params));
  const vault = new NativeVault(nativeVaultApi(), { runtime, merges: syncMerges });
  const sessionClient: SessionClient = client;
  return new VaultSession(
    {
      client: sessionClient,
      vault,
      runtime,
      authenticate: () =>
        authenticateLocally(
          (reason) => invokeNative('local_auth_authenticate', { reason }),
          Translator.t('startup.offlineReason'),
        ),
      clearResume: async () => {
        await invokeNative('session_resume_clear');
      },
      clearDecryptedState: () => ports.closeAllVideoSessions(),
      captures: ports.captures,
      reminders: ports.reminders,
      beforeSync: () => ports.seedWelcomeTree(client),
    },
    (key) => Translator.t(`vault.errors.${key}`),
  );
}
