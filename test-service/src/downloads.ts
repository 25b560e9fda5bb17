// The product site's download area as the desktop's self-update reads it, outside "/api":
// "/downloads/linux/latest.json" (the manifest) with its signature "latest.json.minisig", and the
// archive it names with its own ".minisig". A test switch makes the next downloads misbehave.

import type { IncomingMessage, ServerResponse } from 'node:http';
import {
  archiveName,
  archiveTrustedComment,
  manifestTrustedComment,
  spoilSignature,
  updatePlatform,
  type ReleaseSettings,
  type UpdateSigner,
} from './update-release.js';

export const downloadsPrefix = '/downloads/linux/';

export interface UpdateServing {
  readonly signer: UpdateSigner;
  release: ReleaseSettings;
  /** The service's origin, for the archive's address in the manifest. */
  origin: string;
  /** When the current release was set, as the manifest's publication date. */
  publishedAt: string;
}

function archiveSignature(serving: UpdateServing): string {
  const file = serving.signer.signatureFile(serving.release.archive, archiveTrustedComment(serving.release.version));
  return serving.release.fault === 'bad-signature' ? spoilSignature(file) : file;
}

export function manifestBody(serving: UpdateServing): Buffer {
  const release = serving.release;
  if (release.fault === 'unreadable-manifest') return Buffer.from('{"version": "', 'utf8');
  return Buffer.from(
    JSON.stringify({
      version: release.version,
      notes: release.notes,
      pub_date: serving.publishedAt,
      platforms: {
        [updatePlatform]: {
          url: `${serving.origin}${downloadsPrefix}${archiveName(release.version)}`,
          size: release.archive.length,
          signature: Buffer.from(archiveSignature(serving), 'utf8').toString('base64'),
        },
      },
    }),
    'utf8',
  );
}

function send(response: ServerResponse, status: number, type: string, body: Buffer): number {
  response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
  response.end(body);
  return status;
}

/** Answers one request under the download area; returns the status it sent. */
export function answerDownload(serving: UpdateServing, request: IncomingMessage, response: ServerResponse): number {
  request.resume();
  const name = new URL(request.url ?? '/', 'https://127.0.0.1').pathname.slice(downloadsPrefix.length);
  if (request.method !== 'GET') return send(response, 405, 'text/plain', Buffer.from('method not allowed\n'));
  const release = serving.release;
  const archive = archiveName(release.version);
  if (name === 'latest.json') return send(response, 200, 'application/json', manifestBody(serving));
  if (name === 'latest.json.minisig') {
    const signature = serving.signer.signatureFile(manifestBody(serving), manifestTrustedComment(release.version));
    return send(response, 200, 'text/plain; charset=utf-8', Buffer.from(signature, 'utf8'));
  }
  if (name === `${archive}.minisig`) {
    return send(response, 200, 'text/plain; charset=utf-8', Buffer.from(archiveSignature(serving), 'utf8'));
  }
  if (name !== archive) return send(response, 404, 'text/plain', Buffer.from('not found\n'));
  if (release.fault === 'slow-body') {
    // The whole length is announced and the archive arrives in 20 pieces over about three seconds.
    response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': release.archive.length });
    const pieces = 20;
    const size = Math.ceil(release.archive.length / pieces);
    let sent = 0;
    const next = () => {
      if (response.destroyed) return;
      const piece = release.archive.subarray(sent, sent + size);
      sent += piece.length;
      if (sent >= release.archive.length) response.end(piece);
      else response.write(piece, () => setTimeout(next, 150));
    };
    next();
    return 200;
  }
  if (release.fault !== 'cut-body') return send(response, 200, 'application/gzip', release.archive);
  // The length of the whole archive is announced, half of it arrives, then the connection drops.
  response.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': release.archive.length });
  response.write(release.archive.subarray(0, Math.floor(release.archive.length / 2)), () => {
    response.socket?.destroy();
  });
  return 200;
}
