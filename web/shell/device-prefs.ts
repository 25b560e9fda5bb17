import type { Bridge } from './bridge';

// The two device settings of the privacy pane: the cover over the notes while the application is in the
// background, and asking for the system password before a stored session is resumed.

type Invoke = Pick<Bridge, 'invokeNative'>;

export async function getHideContentWhenInactive(bridge: Invoke): Promise<boolean> {
  return (await bridge.invokeNative('privacy_overlay_get_enabled')) === true;
}

export async function setHideContentWhenInactive(bridge: Invoke, enabled: boolean): Promise<void> {
  await bridge.invokeNative('privacy_overlay_set_enabled', { enabled });
}

export async function getRequireTouchId(bridge: Invoke): Promise<boolean> {
  return (await bridge.invokeNative('device_prefs_get_require_touch_id')) === true;
}

export async function setRequireTouchId(bridge: Invoke, enabled: boolean): Promise<void> {
  await bridge.invokeNative('device_prefs_set_require_touch_id', { enabled });
}
