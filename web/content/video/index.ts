// Encrypted videos that play while they stream: the page's sessions with the host, and the player that feeds a
// video element from a session's address.
import { invokeNative } from '../../shell';
import { createVideoSessions, type VideoSessions } from './video-sessions';

export {
  browserStreamPorts,
  canStreamVideo,
  STREAM_AHEAD_SECONDS,
  STREAM_BEHIND_SECONDS,
  startVideoStream,
  type StreamedVideo,
  VideoStreamError,
  type VideoStreamOptions,
  VideoStreamPlayer,
  type VideoStreamPorts,
  type VideoStreamState,
} from './stream-player';
export { answerFromFile, MEMORY_WINDOW_BYTES, memoryStreamPorts, memoryVideoName } from './memory-port';
export {
  createVideoSessions,
  MISSING_STREAMING_METADATA,
  type StreamingInfoSource,
  toVideoRegisterOptions,
  V1_STREAMING_UNAVAILABLE,
  VIDEO_SESSION_CLOSED,
  type VideoRegisterOptions,
  type VideoSessionCommands,
  type VideoSessionHandle,
  type VideoSessions,
} from './video-sessions';

/** The page's one set of sessions: the lightbox opens them, the vault session closes them all before it locks. */
export const videoSessions: VideoSessions = createVideoSessions({
  register: (options) => invokeNative('native_video_register', { options: { ...options } }),
  unregister: (token) => invokeNative('native_video_unregister', { token }),
  clear: () => invokeNative('native_video_clear_sessions'),
});
