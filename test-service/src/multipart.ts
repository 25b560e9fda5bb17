// A strict reader of multipart/form-data bodies held in memory: text fields and at most one file part.
// Anything outside the shape the client writes is refused rather than guessed at.

import { ok, refuse, type Outcome } from './outcome.js';

export interface MultipartFile {
  readonly field: string;
  readonly filename: string;
  readonly data: Buffer;
}

export interface MultipartForm {
  readonly fields: ReadonlyMap<string, string>;
  readonly file: MultipartFile | null;
}

export interface MultipartLimits {
  readonly maxParts: number;
  readonly maxFieldBytes: number;
  readonly maxHeaderBytes: number;
}

const CRLF = Buffer.from('\r\n');
const headerEnd = Buffer.from('\r\n\r\n');
// RFC 2046: 1 to 70 characters from a restricted set.
const boundaryPattern = /^[0-9A-Za-z'()+_,./:=? -]{0,69}[0-9A-Za-z'()+_,./:=?-]$/;

function malformed(why: string) {
  return refuse(400, 'VALIDATION_ERROR', `Malformed multipart body: ${why}`, { field: 'body' });
}

/** The boundary of a "multipart/form-data" content type, or null for any other type. */
export function multipartBoundary(contentType: string | undefined): string | null {
  if (contentType === undefined) return null;
  const [type = '', ...parameters] = contentType.split(';').map((part) => part.trim());
  if (type.toLowerCase() !== 'multipart/form-data') return null;
  for (const parameter of parameters) {
    const equals = parameter.indexOf('=');
    if (parameter.slice(0, equals).trim().toLowerCase() !== 'boundary') continue;
    const value = parameter
      .slice(equals + 1)
      .trim()
      .replace(/^"(.*)"$/, '$1');
    return boundaryPattern.test(value) ? value : null;
  }
  return null;
}

interface Disposition {
  readonly name: string;
  readonly filename: string | null;
}

function readDisposition(headerText: string): Disposition | null {
  let disposition: string | null = null;
  for (const line of headerText.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon <= 0) return null;
    if (line.slice(0, colon).trim().toLowerCase() === 'content-disposition') disposition = line.slice(colon + 1).trim();
  }
  if (disposition === null || !/^form-data\s*(;|$)/i.test(disposition)) return null;
  const name = /;\s*name="([^"]*)"/i.exec(disposition)?.[1];
  const filename = /;\s*filename="([^"]*)"/i.exec(disposition)?.[1];
  return name === undefined || name === '' ? null : { name, filename: filename ?? null };
}

export function parseMultipart(body: Buffer, boundary: string, limits: MultipartLimits): Outcome<MultipartForm> {
  const delimiter = Buffer.from(`--${boundary}`);
  const nextDelimiter = Buffer.from(`\r\n--${boundary}`);
  if (!body.subarray(0, delimiter.length).equals(delimiter)) return malformed('it does not begin with the boundary');
  const fields = new Map<string, string>();
  let file = null as MultipartFile | null;
  let cursor = delimiter.length;
  for (let parts = 0; ; parts += 1) {
    if (body.subarray(cursor, cursor + 2).toString('latin1') === '--') break;
    if (parts === limits.maxParts) return malformed(`more than ${limits.maxParts} parts`);
    if (!body.subarray(cursor, cursor + 2).equals(CRLF)) return malformed('a boundary is not followed by a line end');
    const headersStart = cursor + 2;
    const headersEnd = body.indexOf(headerEnd, headersStart);
    if (headersEnd < 0 || headersEnd - headersStart > limits.maxHeaderBytes) return malformed('part headers');
    const disposition = readDisposition(body.subarray(headersStart, headersEnd).toString('utf8'));
    if (disposition === null) return malformed('a part without a form-data name');
    const dataStart = headersEnd + headerEnd.length;
    const dataEnd = body.indexOf(nextDelimiter, dataStart);
    if (dataEnd < 0) return malformed('the closing boundary is missing');
    const data = body.subarray(dataStart, dataEnd);
    if (fields.has(disposition.name) || file?.field === disposition.name) {
      return malformed(`the part ${disposition.name} appears twice`);
    }
    if (disposition.filename !== null) {
      if (file !== null) return malformed('more than one file');
      file = { field: disposition.name, filename: disposition.filename, data };
    } else {
      if (data.length > limits.maxFieldBytes) return malformed(`the field ${disposition.name} is too long`);
      fields.set(disposition.name, data.toString('utf8'));
    }
    cursor = dataEnd + nextDelimiter.length;
  }
  return ok({ fields, file });
}
