import type { Bridge } from './bridge';

/**
 * Saves a copy of a file where the user picks in the system's save dialog, which proposes the name; false when
 * the user cancelled. The host writes only a path its dialog just gave this window.
 */
export async function saveFileWithDialog(
  bridge: Pick<Bridge, 'invokeShell' | 'invokeShellRaw'>,
  name: string,
  data: Blob,
): Promise<boolean> {
  const path = await bridge.invokeShell('plugin:dialog|save', { defaultPath: name });
  if (path === null) return false;
  if (typeof path !== 'string') throw new Error('the host answered the save dialog without a path');
  await bridge.invokeShellRaw('plugin:fs|write_file', new Uint8Array(await data.arrayBuffer()), {
    headers: { 'qm-path': encodeURIComponent(path) },
  });
  return true;
}
