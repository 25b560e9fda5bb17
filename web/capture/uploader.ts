// The capture import's way to the service for files: the signed-in client's attachments, videos typed for
// playback, and previews for galleries.

import type { QuillmarkClient } from '../client';
import { createImageThumbnail, createVideoPoster, isVideoFile, prepareVideoFile } from '../content';
import type { CaptureUploader } from './import';

export type UploaderClient = Pick<QuillmarkClient, 'isAuthenticated' | 'attachments' | 'maintenance'>;

/** Whether the page believes it has a network at all; a web view without the notion counts as connected. */
function browserOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

/**
 * The uploader of a client. "Online" means the service can be asked now: the client is signed in, the service is
 * not in maintenance and the web view reports a connection.
 */
export function clientUploader(client: UploaderClient, connected: () => boolean = browserOnline): CaptureUploader {
  return {
    online: () => {
      if (!client.isAuthenticated() || !connected()) return false;
      if (!client.maintenance.getSnapshot()) return true;
      // Maintenance ends only when a probe sees it end; start one, so that a later try can tell.
      void client.maintenance.check().catch(() => undefined);
      return false;
    },
    listAttachmentIds: async (nodeId) =>
      (await client.attachments.listAttachments(nodeId)).map((record) => record.attachmentId.toLowerCase()),
    upload: async (nodeId, file, attachmentId, onProgress) => {
      await client.attachments.uploadAttachment(nodeId, file, onProgress, { attachmentId });
    },
    prepareFile: (file) => prepareVideoFile(file),
    createThumbnail: (file, onDuration) =>
      isVideoFile(file) ? createVideoPoster(file, { onDuration }) : createImageThumbnail(file),
  };
}
