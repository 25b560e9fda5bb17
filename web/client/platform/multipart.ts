// The multipart upload of the platform adapter: text fields, then one file, in one body assembled in memory and
// sent through the platform's own `http`, so that uploads take the same road (and cookies) as every request.

import type { HttpFunction, UploadFunction, UploadSpec } from './platform';

const CRLF = '\r\n';
export const NO_TEXT_ENCODER = 'createPortablePlatform: TextEncoder missing on this host — supply overrides.upload';

/** A name or file name that could end its header line or its quotes would let the data rewrite the body. */
function headerSafe(value: string, what: string): string {
  if (/[\r\n"]/.test(value)) throw new Error(`multipart ${what} must not contain quotes or line breaks: ${value}`);
  return value;
}

async function fileBytes(data: Uint8Array | Blob): Promise<Uint8Array> {
  return data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
}

export async function buildMultipartBody(
  boundary: string,
  fields: Readonly<Record<string, string>>,
  file: UploadSpec['file'],
): Promise<Uint8Array<ArrayBuffer>> {
  const encoder = new TextEncoder();
  let head = '';
  for (const [name, value] of Object.entries(fields)) {
    const disposition = `Content-Disposition: form-data; name="${headerSafe(name, 'field name')}"`;
    head += `--${boundary}${CRLF}${disposition}${CRLF}${CRLF}${value}${CRLF}`;
  }
  head +=
    `--${boundary}${CRLF}Content-Disposition: form-data; name="${headerSafe(file.field, 'field name')}"; ` +
    `filename="${headerSafe(file.filename, 'file name')}"${CRLF}Content-Type: application/octet-stream${CRLF}${CRLF}`;
  const parts = [encoder.encode(head), await fileBytes(file.data), encoder.encode(`${CRLF}--${boundary}--${CRLF}`)];
  const body = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    body.set(part, offset);
    offset += part.length;
  }
  return body;
}

/** No progress is reported and no time-out applies: the body is sent whole. */
export function createMultipartUpload(http: HttpFunction, randomUUID: () => string): UploadFunction {
  if (typeof TextEncoder === 'undefined') throw new Error(NO_TEXT_ENCODER);
  return async (request) => {
    const boundary = `----quillmark-${randomUUID()}`;
    const body = await buildMultipartBody(boundary, request.fields, request.file);
    const response = await http(request.url, {
      method: 'POST',
      headers: { ...request.headers, 'Content-Type': `multipart/form-data; boundary=${boundary}` },
      body,
      credentials: request.withCredentials ? 'include' : 'omit',
    });
    return { status: response.status, body: await response.text() };
  };
}
