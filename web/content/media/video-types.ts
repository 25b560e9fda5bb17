// Video files get a proper type before upload, with the codec named when the file is MP4 or QuickTime.
import { probeMp4Codec, type VideoCodec } from './mp4-probe';

/** What the gallery's file chooser accepts besides pictures. */
export const VIDEO_ACCEPT = 'video/mp4,video/webm,video/quicktime';

export const VIDEO_CODEC_STRINGS: Readonly<Record<VideoCodec, string>> = {
  hevc: 'hvc1.1.6.L93.B0',
  h264: 'avc1.42E01E',
  av1: 'av01.0.04M.08',
  vp9: 'vp09.00.10.08',
};

const VIDEO_NAME = /\.(mp4|webm|mov|m4v)$/;

function lowerName(file: { readonly name: string }): string {
  return file.name.toLowerCase();
}

/** The part of a type before its parameters, trimmed. */
export function baseType(type: string): string {
  return (type.split(';', 1)[0] ?? '').trim();
}

export function isVideoFile(file: { readonly name: string; readonly type: string }): boolean {
  return file.type.startsWith('video/') || VIDEO_NAME.test(lowerName(file));
}

/** A copy of a file with another type: same name, contents and modification time. */
export function withFileType(file: File, type: string): File {
  return new File([file], file.name, { type, lastModified: file.lastModified });
}

function typeFromName(file: File): string {
  const name = lowerName(file);
  if (name.endsWith('.webm')) return 'video/webm';
  if (name.endsWith('.mov')) return 'video/quicktime';
  return 'video/mp4';
}

/** A video file (by its name) without a video type gets one from its name; other files stay as they are. */
export function fixVideoFileType(file: File): File {
  if (!VIDEO_NAME.test(lowerName(file)) || file.type.startsWith('video/')) return file;
  return withFileType(file, typeFromName(file));
}

/** The type with its codecs named; QuickTime and M4V are MP4 for this. */
export function videoTypeWithCodecs(type: string, codec: VideoCodec): string {
  let base = baseType(type);
  if (base === '') base = 'video/mp4';
  if (base === 'video/quicktime' || base === 'video/x-m4v') base = 'video/mp4';
  return `${base}; codecs="${VIDEO_CODEC_STRINGS[codec]}"`;
}

function isWebm(file: File): boolean {
  return file.type.startsWith('video/webm') || lowerName(file).endsWith('.webm');
}

/** A video file ready for upload: typed, and for MP4 and QuickTime with its codec named when it can be found. */
export async function prepareVideoFile(file: File): Promise<File> {
  const isVideoType = file.type.startsWith('video/');
  if (!isVideoType && !VIDEO_NAME.test(lowerName(file))) return file;
  const typed = isVideoType ? file : withFileType(file, typeFromName(file));
  if (isWebm(typed) || /;\s*codecs\s*=/i.test(typed.type)) return typed;
  const codec = await probeMp4Codec(typed);
  return codec === null ? typed : withFileType(typed, videoTypeWithCodecs(typed.type, codec));
}

/** The type native playback gets: QuickTime and M4V play as MP4, with their parameters kept. */
export function playbackMimeType(type: string): string {
  const base = baseType(type).toLowerCase();
  if (base !== 'video/quicktime' && base !== 'video/x-m4v') return type;
  const parameters = type.indexOf(';');
  return parameters === -1 ? 'video/mp4' : `video/mp4${type.slice(parameters)}`;
}
