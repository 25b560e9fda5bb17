// A file the page already holds whole, answered to the streaming player in ranged windows. WebKitGTK plays a large
// `blob:` address through a pipeline that often fails to demultiplex files with their index at the end; through a
// media source the same bytes play as a stream does. Nothing leaves memory and nothing goes over the network.
import { baseType, playbackMimeType } from '../media/video-types';
import { browserStreamPorts, type VideoStreamPorts } from './stream-player';

/** The most one answer holds: the player appends each answer as it comes. */
export const MEMORY_WINDOW_BYTES = 1024 * 1024;

const OPEN_RANGE = /^bytes=(\d+)-$/;

/** The name the player reads the container from, or null for a type it cannot cut into windows. */
export function memoryVideoName(mimeType: string): string | null {
  const base = baseType(playbackMimeType(mimeType)).toLowerCase();
  if (base === 'video/webm') return 'video.webm';
  if (base === 'video/mp4') return 'video.mp4';
  return null;
}

function stopped(init: RequestInit): boolean {
  return init.signal?.aborted === true;
}

function abortError(): DOMException {
  return new DOMException('The read was stopped.', 'AbortError');
}

/** Answers `Range: bytes=<start>-` with the window of `file` from `start`, as a media address would. */
export async function answerFromFile(
  file: Blob,
  init: RequestInit,
  windowBytes = MEMORY_WINDOW_BYTES,
): Promise<Response> {
  if (stopped(init)) throw abortError();
  const range = new Headers(init.headers).get('Range');
  const match = range === null ? null : OPEN_RANGE.exec(range);
  if (match === null)
    return new Response(await file.arrayBuffer(), { status: 200, headers: { 'Content-Length': String(file.size) } });
  const start = Number(match[1]);
  if (start >= file.size)
    return new Response(null, { status: 416, headers: { 'Content-Range': `bytes */${file.size}` } });
  const end = Math.min(file.size, start + windowBytes);
  const body = await file.slice(start, end).arrayBuffer();
  if (stopped(init)) throw abortError();
  return new Response(body, {
    status: 206,
    headers: { 'Content-Range': `bytes ${start}-${end - 1}/${file.size}`, 'Content-Length': String(end - start) },
  });
}

/** The player's ports with every fetch answered from `file`. */
export function memoryStreamPorts(
  file: Blob,
  windowBytes = MEMORY_WINDOW_BYTES,
  base: VideoStreamPorts = browserStreamPorts,
): VideoStreamPorts {
  return { ...base, fetch: (_url, init) => answerFromFile(file, init, windowBytes) };
}
