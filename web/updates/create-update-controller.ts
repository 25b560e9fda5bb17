import { isJsonObject } from '../client';
import { Translator } from '../i18n';
import { bridge as pageBridge, type Bridge, type NativeEvent, saveOpenNoteBeforeQuit } from '../shell';
import {
  type UpdateDependencies,
  type UpdatePreferences,
  type UpdateRelease,
  UpdateController,
} from './update-controller';

// The update controller wired to the page's services: local storage, the host's self-update service, the two
// restart commands and the save of the open note.

export const UPDATE_PREFERENCES_KEY = 'quillmark.update-preferences.v1';
export const CHECK_TIMEOUT_MS = 20_000;
export const DOWNLOAD_TIMEOUT_MS = 1_800_000;

export function readUpdatePreferences(storage: Pick<Storage, 'getItem'> | undefined): UpdatePreferences {
  try {
    const text = storage?.getItem(UPDATE_PREFERENCES_KEY);
    if (text === null || text === undefined) return {};
    const value: unknown = JSON.parse(text);
    if (!isJsonObject(value)) return {};
    const { skippedVersion, remindAfter } = value;
    const preferences: UpdatePreferences = {};
    if (typeof skippedVersion === 'string') preferences.skippedVersion = skippedVersion;
    if (typeof remindAfter === 'number') preferences.remindAfter = remindAfter;
    return preferences;
  } catch {
    return {};
  }
}

export function writeUpdatePreferences(
  storage: Pick<Storage, 'setItem'> | undefined,
  preferences: UpdatePreferences,
): void {
  try {
    storage?.setItem(UPDATE_PREFERENCES_KEY, JSON.stringify(preferences));
  } catch {
    // The choice then lasts as long as the page.
  }
}

interface Offer {
  rid: number;
  version: string;
  notes?: string;
}

function offerOf(value: unknown): Offer | null {
  if (!isJsonObject(value)) return null;
  const { rid, version, notes } = value;
  if (typeof rid !== 'number' || typeof version !== 'string')
    throw 'the self-update service answered an unreadable update';
  return { rid, version, notes: typeof notes === 'string' && notes !== '' ? notes : undefined };
}

/** The host's self-update service as releases: check, and per release download, install and close. */
export function createUpdaterService(bridge: Pick<Bridge, 'invokeShell' | 'listenNative'>) {
  const release = (offer: Offer): UpdateRelease => ({
    version: offer.version,
    notes: offer.notes,
    async download(onProgress) {
      let received = 0;
      let total: number | undefined;
      const stop = await bridge.listenNative('updater-download', (event: NativeEvent) => {
        const payload = event.payload;
        if (!isJsonObject(payload) || payload['rid'] !== offer.rid) return;
        if (payload['event'] === 'Started') {
          total = typeof payload['contentLength'] === 'number' ? payload['contentLength'] : undefined;
        } else if (payload['event'] === 'Progress' && typeof payload['chunkLength'] === 'number') {
          received += payload['chunkLength'];
        } else if (payload['event'] !== 'Finished') {
          return;
        }
        onProgress(received, total);
      });
      try {
        await bridge.invokeShell('plugin:updater|download', { rid: offer.rid, timeoutMs: DOWNLOAD_TIMEOUT_MS });
      } finally {
        stop();
      }
    },
    async install() {
      await bridge.invokeShell('plugin:updater|install', { rid: offer.rid });
    },
    async close() {
      await bridge.invokeShell('plugin:resources|close', { rid: offer.rid });
    },
  });
  return {
    async check(): Promise<UpdateRelease | null> {
      const answer = await bridge.invokeShell('plugin:updater|check', {
        timeoutMs: CHECK_TIMEOUT_MS,
        headers: { 'Cache-Control': 'no-cache' },
      });
      const offer = offerOf(answer);
      return offer === null ? null : release(offer);
    },
  };
}

export interface UpdateControllerServices {
  readonly bridge: Pick<Bridge, 'invokeNative' | 'invokeShell' | 'listenNative'>;
  readonly storage: Storage | undefined;
  readonly runQuitSaveHook: () => Promise<void>;
  readonly now: () => number;
}

function localStorageOrNothing(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

export function createUpdateController(
  services: UpdateControllerServices = {
    bridge: pageBridge,
    storage: localStorageOrNothing(),
    runQuitSaveHook: saveOpenNoteBeforeQuit,
    now: () => Date.now(),
  },
): UpdateController {
  const updater = createUpdaterService(services.bridge);
  const deps: UpdateDependencies = {
    now: services.now,
    readPreferences: () => readUpdatePreferences(services.storage),
    writePreferences: (preferences) => writeUpdatePreferences(services.storage, preferences),
    check: () => updater.check(),
    async prepareRestart() {
      await services.bridge.invokeNative('update_check_restart');
      try {
        await services.runQuitSaveHook();
      } catch {
        throw new Error(Translator.t('updates.errors.saveFailed'));
      }
    },
    async restart() {
      await services.bridge.invokeNative('update_restart');
    },
  };
  return new UpdateController(deps);
}
