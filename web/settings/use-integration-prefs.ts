import { useEffect, useRef, useState } from 'preact/hooks';

import type { IntegrationPrefs, IntegrationSettings } from '../shell';
import type { SettingsPorts } from './settings-ports';

// The host's integration preferences as the settings panes show them: read when a pane opens and again whenever
// the host says they changed (another window, the tray), and written as a change over what is stored now.

/** The stored preferences without the login item, which has its own command. */
export function prefsOf(settings: IntegrationSettings): IntegrationPrefs {
  const { openAtLogin: _dropped, ...prefs } = settings;
  return prefs;
}

export interface IntegrationPrefsView {
  /** None until the first read answered. */
  readonly settings: IntegrationSettings | null;
  readonly readFailed: boolean;
  /** Reads again; a failure is shown by `readFailed` and keeps what was shown. */
  reread(): Promise<void>;
  /**
   * Writes the change over the preferences as stored now rather than as last shown, so that a change made
   * elsewhere meanwhile is kept. A refusal is the caller's to show.
   */
  update(change: (stored: IntegrationPrefs) => IntegrationPrefs): Promise<void>;
  /** What the login item's own command answered. */
  showOpenAtLogin(openAtLogin: boolean): void;
}

export function useIntegrationPrefs(open: boolean, ports: SettingsPorts): IntegrationPrefsView {
  const [settings, setSettings] = useState<IntegrationSettings | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const latestPorts = useRef(ports);
  latestPorts.current = ports;

  const reread = async () => {
    try {
      setSettings(await latestPorts.current.getIntegrationPrefs());
      setReadFailed(false);
    } catch {
      setReadFailed(true);
    }
  };

  useEffect(() => {
    if (!open) return undefined;
    void reread();
    return ports.onIntegrationPrefsChanged(() => void reread());
  }, [open, ports]);

  return {
    settings,
    readFailed,
    reread,
    async update(change) {
      const stored = prefsOf(await latestPorts.current.getIntegrationPrefs());
      setSettings(await latestPorts.current.setIntegrationPrefs(change(stored)));
    },
    showOpenAtLogin(openAtLogin) {
      setSettings((current) => (current === null ? current : { ...current, openAtLogin }));
    },
  };
}
