// Streaming sessions of the host for chunked (version 2) videos: the registration record handed to the host, and
// the opener and closer the lightbox and the vault session use. The host keeps each session's key in memory and
// answers the session's address with decrypted ranges; the page never holds the whole file.
import { type AttachmentRecord, bytesToHex, isJsonObject, type StreamingPlaybackInfo, zeroOut } from '../../client';
import { playbackMimeType } from '../media/video-types';

/** The argument "options" of `native_video_register`. */
export interface VideoRegisterOptions {
  readonly attachmentId: string;
  readonly ciphertextUrl: string;
  readonly keyHex: string;
  readonly baseIvHex: string;
  readonly chunkSize: number;
  readonly plainSize: number;
  readonly totalChunks: number;
  readonly mimeType: string;
}

/** An open session: its token, the address its video plays from, and `close`, which unregisters it once. */
export interface VideoSessionHandle {
  readonly token: string;
  readonly url: string;
  close(): void;
}

/** The three session commands of the host; each rejects with the host's text. */
export interface VideoSessionCommands {
  register(options: VideoRegisterOptions): Promise<unknown>;
  unregister(token: string): Promise<unknown>;
  clear(): Promise<unknown>;
}

/** The part of the service client a session needs. */
export interface StreamingInfoSource {
  readonly attachments: {
    getStreamingPlaybackInfo(nodeId: string, record: AttachmentRecord): Promise<StreamingPlaybackInfo | null>;
  };
}

export interface VideoSessions {
  openVideoSession(client: StreamingInfoSource, nodeId: string, record: AttachmentRecord): Promise<VideoSessionHandle>;
  /** Closes every session, including openings still in flight; completes when the host has cleared its own. */
  closeAllVideoSessions(): Promise<void>;
  /** Raised by every `closeAllVideoSessions`. */
  videoSessionGeneration(): number;
}

export const V1_STREAMING_UNAVAILABLE = 'V1 video streaming is unavailable.';
export const VIDEO_SESSION_CLOSED = 'Video session is closed';
export const MISSING_STREAMING_METADATA = 'This V2 video is missing streaming metadata.';
const STREAMED_ENCRYPTION_VERSION = 2;

export function toVideoRegisterOptions(info: StreamingPlaybackInfo): VideoRegisterOptions {
  return {
    attachmentId: info.attachmentId,
    ciphertextUrl: info.ciphertextUrl,
    keyHex: bytesToHex(info.kNode),
    baseIvHex: bytesToHex(info.baseIv),
    chunkSize: info.chunkSize,
    plainSize: info.plainSize,
    totalChunks: info.totalChunks,
    mimeType: playbackMimeType(info.mimeType),
  };
}

function decodeRegisterResult(value: unknown): { token: string; url: string } {
  if (isJsonObject(value)) {
    const { token, url } = value;
    if (typeof token === 'string' && token !== '' && typeof url === 'string' && url !== '') return { token, url };
  }
  throw new Error('The host answered the video registration without a token and address.');
}

/** The bridge rejects with the command's own text; the opening fails with that text. */
function hostFailure(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

export function createVideoSessions(commands: VideoSessionCommands): VideoSessions {
  // One counter for the page: an opening that started before the last close-all must leave nothing behind.
  let generation = 0;

  return {
    videoSessionGeneration: () => generation,

    async openVideoSession(client, nodeId, record) {
      const started = generation;
      if ((record.encryptionVersion ?? 1) !== STREAMED_ENCRYPTION_VERSION) throw new Error(V1_STREAMING_UNAVAILABLE);
      const info = await client.attachments.getStreamingPlaybackInfo(nodeId, record);
      let options: VideoRegisterOptions;
      try {
        if (generation !== started) throw new Error(VIDEO_SESSION_CLOSED);
        if (info === null) throw new Error(MISSING_STREAMING_METADATA);
        options = toVideoRegisterOptions(info);
      } finally {
        // The info holds a copy of the node key; from here on only the host keeps it.
        zeroOut(info?.kNode);
        zeroOut(info?.baseIv);
      }
      let result: { token: string; url: string };
      try {
        result = decodeRegisterResult(await commands.register(options));
      } catch (reason: unknown) {
        throw hostFailure(reason);
      }
      const { token, url } = result;
      if (generation !== started) {
        await commands.unregister(token).catch(() => undefined);
        throw new Error(VIDEO_SESSION_CLOSED);
      }
      let closed = false;
      return {
        token,
        url,
        close() {
          if (closed) return;
          closed = true;
          void commands.unregister(token).catch(() => undefined);
        },
      };
    },

    async closeAllVideoSessions() {
      generation += 1;
      await commands.clear();
    },
  };
}
