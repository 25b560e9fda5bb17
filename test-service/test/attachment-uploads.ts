// Attachment uploads as the client's multipart writer sends them, for the tests of attachments and of links.

import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import { api, record, type ByteAnswer, type TestClient } from './harness.js';

export function json(answer: ByteAnswer): Record<string, unknown> {
  return record(JSON.parse(answer.bytes.toString('utf8')) as unknown);
}

export const hex = (bytes: number) => randomBytes(bytes).toString('hex');

export interface UploadParts {
  readonly fields: Record<string, string>;
  readonly sealed: Buffer;
}

export function uploadParts(sealed: Buffer, extra: Record<string, string> = {}): UploadParts {
  return {
    sealed,
    fields: {
      attachment_id: randomUUID(),
      filename_encrypted: hex(24),
      filename_iv: hex(12),
      mime_type_encrypted: hex(26),
      mime_type_iv: hex(12),
      size_encrypted: hex(20),
      size_iv: hex(12),
      content_iv: hex(12),
      ...extra,
    },
  };
}

/** The body the client's multipart writer produces. */
export function multipartBody(boundary: string, parts: UploadParts, fileField = 'file'): Buffer {
  let head = '';
  for (const [name, value] of Object.entries(parts.fields)) {
    head += `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
  }
  head +=
    `--${boundary}\r\nContent-Disposition: form-data; name="${fileField}"; filename="x.enc"\r\n` +
    'Content-Type: application/octet-stream\r\n\r\n';
  return Buffer.concat([Buffer.from(head), parts.sealed, Buffer.from(`\r\n--${boundary}--\r\n`)]);
}

export function upload(client: TestClient, nodeId: string, parts: UploadParts): Promise<ByteAnswer> {
  const boundary = `----quillmark-${randomUUID()}`;
  return client.requestBytes('POST', api(`/nodes/${nodeId}/attachments/upload`), multipartBody(boundary, parts), {
    'Content-Type': `multipart/form-data; boundary=${boundary}`,
  });
}

export async function uploaded(client: TestClient, nodeId: string, parts: UploadParts) {
  const answer = await upload(client, nodeId, parts);
  assert.equal(answer.status, 201, answer.bytes.toString());
  return record(json(answer)['attachment']);
}
