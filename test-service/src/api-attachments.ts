// Attachment requests: upload (multipart), list, read, download (whole or one byte range), rename, delete.
// The service keeps the sealed bytes and the encrypted name, type and size as sent; it can read none of
// them. Access follows the node's: whoever reads the node reads its attachments, whoever may change the
// node adds, renames and deletes them.

import { recordChange } from './change-feed.js';
import type { AttachmentDownload, ServiceCore } from './core.js';
import { isoTime, maxLoggedDownloads } from './core.js';
import { nodeIdParam, readableNode, editableNode } from './api-nodes.js';
import { multipartBoundary, parseMultipart } from './multipart.js';
import { readersOf } from './node-tree.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import type { AttachmentRecord, NodeRecord } from './state.js';
import { hexBetween, hexOf, isUuid, readFields, uuidAnyVersion, type JsonObject } from './wire.js';

const ivBytes = 12;
const gcmTagBytes = 16;
// A file name of up to 1024 UTF-8 bytes, a MIME type of up to 255, a size of up to 20 decimal digits.
const maxFilenameCiphertextBytes = 1024 + gcmTagBytes;
const maxMimeTypeCiphertextBytes = 255 + gcmTagBytes;
const maxSizeCiphertextBytes = 20 + gcmTagBytes;
const maxChunkSizeBytes = 64 * 1024 * 1024;
/** Room for the form's text fields and framing beside the file, on top of the attachment limit. */
export const multipartOverheadBytes = 64 * 1024;
const formLimits = { maxParts: 16, maxFieldBytes: 16 * 1024, maxHeaderBytes: 1024 };
const fileFieldName = 'file';

export function attachmentIdParam(request: ApiRequest): Outcome<string> {
  const id = request.params['attachmentId'] ?? '';
  return isUuid(id) ? ok(id.toLowerCase()) : refuse(400, 'INVALID_ATTACHMENT_ID', 'Invalid attachment ID format');
}

function attachmentOf(node: NodeRecord, attachmentId: string): Outcome<AttachmentRecord> {
  const attachment = node.attachments[attachmentId];
  return attachment ? ok(attachment) : refuse(404, 'ATTACHMENT_NOT_FOUND', 'Attachment not found');
}

export function attachmentWire(node: NodeRecord, a: AttachmentRecord): JsonObject {
  return {
    attachment_id: a.attachmentId,
    node_id: node.nodeId,
    filename_encrypted: a.filenameEncrypted,
    filename_iv: a.filenameIv,
    mime_type_encrypted: a.mimeTypeEncrypted,
    mime_type_iv: a.mimeTypeIv,
    size_encrypted: a.sizeEncrypted,
    size_iv: a.sizeIv,
    content_iv: a.contentIv,
    encryption_version: a.encryptionVersion,
    chunk_size: a.chunkSize,
    file_path: `${node.nodeId}/${a.attachmentId}.enc`,
    created_at: a.createdAt,
    updated_at: a.updatedAt,
  };
}

/** The node and the attachment named by the path, read with the caller's read or write access. */
function pathTarget(
  core: ServiceCore,
  request: ApiRequest,
  auth: SessionAuth,
  access: 'read' | 'write',
): Outcome<{ node: NodeRecord; attachment: AttachmentRecord }> {
  const nodeId = nodeIdParam(request);
  if (!nodeId.ok) return nodeId;
  const attachmentId = attachmentIdParam(request);
  if (!attachmentId.ok) return attachmentId;
  const node =
    access === 'read' ? readableNode(core, nodeId.value, auth.user.id) : editableNode(core, nodeId.value, auth.user.id);
  if (!node.ok) return node;
  const attachment = attachmentOf(node.value, attachmentId.value);
  return attachment.ok ? ok({ node: node.value, attachment: attachment.value }) : attachment;
}

function storedBytesOfOwner(core: ServiceCore, ownerUserId: string): number {
  let total = 0;
  for (const node of core.state.nodes.values()) {
    if (node.ownerUserId !== ownerUserId) continue;
    for (const attachment of Object.values(node.attachments)) total += attachment.storedSize;
  }
  return total;
}

function attachmentIdInUse(core: ServiceCore, attachmentId: string): boolean {
  for (const node of core.state.nodes.values()) if (node.attachments[attachmentId] !== undefined) return true;
  return false;
}

interface UploadForm {
  readonly attachmentId: string;
  readonly fields: Omit<AttachmentRecord, 'attachmentId' | 'storedSize' | 'uploadedBy' | 'createdAt' | 'updatedAt'>;
  readonly sealed: Buffer;
}

function wholeNumberText(value: string | undefined): number | null {
  return value !== undefined && /^\d{1,15}$/.test(value) ? Number(value) : null;
}

/**
 * A version 2 object is its chunks sealed one by one, each with a 16-byte tag: for n chunks of a plain size p,
 * n = ceil(p / chunk size) and the object holds p + 16 n bytes. Any other length cannot be opened.
 */
function chunkedSizeFits(storedSize: number, chunkSize: number): boolean {
  const chunks = Math.ceil(storedSize / (chunkSize + gcmTagBytes));
  const plainSize = storedSize - gcmTagBytes * chunks;
  return chunks > 0 && plainSize > 0 && Math.ceil(plainSize / chunkSize) === chunks;
}

function readUploadForm(request: ApiRequest): Outcome<UploadForm> {
  const contentType = request.headers['content-type'];
  const boundary = multipartBoundary(contentType);
  if (boundary === null) {
    return refuse(400, 'VALIDATION_ERROR', 'Expected a multipart/form-data body', { field: 'body' });
  }
  const form = parseMultipart(request.rawBody, boundary, formLimits);
  if (!form.ok) return form;
  const fields = readFields(Object.fromEntries(form.value.fields), {
    attachment_id: uuidAnyVersion(),
    filename_encrypted: hexBetween(gcmTagBytes, maxFilenameCiphertextBytes),
    filename_iv: hexOf(ivBytes),
    mime_type_encrypted: hexBetween(gcmTagBytes, maxMimeTypeCiphertextBytes),
    mime_type_iv: hexOf(ivBytes),
    size_encrypted: hexBetween(gcmTagBytes + 1, maxSizeCiphertextBytes),
    size_iv: hexOf(ivBytes),
    content_iv: hexOf(ivBytes),
  });
  if (!fields.ok) return fields;
  const f = fields.value;
  const file = form.value.file;
  if (file === null || file.field !== fileFieldName) {
    return refuse(400, 'VALIDATION_ERROR', 'Invalid file: missing', { field: fileFieldName });
  }
  if (file.data.length < gcmTagBytes) {
    return refuse(400, 'VALIDATION_ERROR', 'Invalid file: shorter than an authentication tag', {
      field: fileFieldName,
    });
  }
  const versionText = form.value.fields.get('encryption_version') ?? '1';
  if (versionText !== '1' && versionText !== '2') {
    return refuse(400, 'VALIDATION_ERROR', 'Invalid encryption_version: expected 1 or 2', {
      field: 'encryption_version',
    });
  }
  let chunkSize: number | null = null;
  if (versionText === '2') {
    chunkSize = wholeNumberText(form.value.fields.get('chunk_size'));
    if (chunkSize === null || chunkSize < 1 || chunkSize > maxChunkSizeBytes) {
      return refuse(400, 'VALIDATION_ERROR', `Invalid chunk_size: expected 1 to ${maxChunkSizeBytes}`, {
        field: 'chunk_size',
      });
    }
    if (!chunkedSizeFits(file.data.length, chunkSize)) {
      return refuse(400, 'VALIDATION_ERROR', 'Invalid file: its length does not fit the chunk size', {
        field: fileFieldName,
      });
    }
  }
  return ok({
    attachmentId: f.attachment_id,
    sealed: file.data,
    fields: {
      filenameEncrypted: f.filename_encrypted,
      filenameIv: f.filename_iv,
      mimeTypeEncrypted: f.mime_type_encrypted,
      mimeTypeIv: f.mime_type_iv,
      sizeEncrypted: f.size_encrypted,
      sizeIv: f.size_iv,
      contentIv: f.content_iv,
      encryptionVersion: versionText === '2' ? 2 : 1,
      chunkSize,
    },
  });
}

/** Everything that may change while the bytes are written is checked before and again after the write. */
function admissible(core: ServiceCore, nodeId: string, auth: SessionAuth, form: UploadForm): Outcome<NodeRecord> {
  const node = editableNode(core, nodeId, auth.user.id);
  if (!node.ok) return node;
  const size = form.sealed.length;
  const maxFile = core.switches.limits.maxAttachmentBytes;
  if (size > maxFile) {
    return refuse(413, 'PAYLOAD_TOO_LARGE', 'Attachment exceeds the size limit', {
      limit: 'maxAttachmentBytes',
      max: maxFile,
    });
  }
  const maxStored = core.switches.limits.maxAttachmentStorageBytes;
  if (maxStored !== null) {
    const current = storedBytesOfOwner(core, node.value.ownerUserId);
    if (current + size > maxStored) {
      return refuse(403, 'QUOTA_EXCEEDED', `Attachment storage limit reached (${current}/${maxStored} bytes)`, {
        limit: 'maxAttachmentStorageBytes',
        current,
        max: maxStored,
      });
    }
  }
  if (attachmentIdInUse(core, form.attachmentId)) {
    return refuse(409, 'ATTACHMENT_EXISTS', 'An attachment with this id already exists');
  }
  return node;
}

export async function uploadAttachment(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Promise<Reply> {
  if (core.switches.rateLimitedUploads > 0) {
    core.switches.rateLimitedUploads -= 1;
    return deny(429, 'RATE_LIMITED', 'Too many uploads. Please try again later.');
  }
  const nodeId = nodeIdParam(request);
  if (!nodeId.ok) return refusalReply(nodeId.error);
  const node = editableNode(core, nodeId.value, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  const form = readUploadForm(request);
  if (!form.ok) return refusalReply(form.error);
  const before = admissible(core, nodeId.value, auth, form.value);
  if (!before.ok) return refusalReply(before.error);
  const attachmentId = form.value.attachmentId;
  // Two uploads of one id must not write one file: the second is refused before it writes anything.
  if (!core.blobs.reserve(attachmentId)) {
    return deny(409, 'ATTACHMENT_EXISTS', 'An attachment with this id already exists');
  }
  let after: Outcome<NodeRecord>;
  try {
    await core.blobs.write(attachmentId, form.value.sealed);
    after = admissible(core, nodeId.value, auth, form.value);
  } finally {
    core.blobs.release(attachmentId);
  }
  if (!after.ok) {
    // Another upload took the space, or the node went, while the bytes were written.
    core.blobs.discard([attachmentId]);
    return refusalReply(after.error);
  }
  const target = after.value;
  const now = isoTime(core.clock());
  const attachment: AttachmentRecord = {
    attachmentId: form.value.attachmentId,
    ...form.value.fields,
    storedSize: form.value.sealed.length,
    uploadedBy: auth.user.id,
    createdAt: now,
    updatedAt: now,
  };
  target.attachments[attachment.attachmentId] = attachment;
  // The node's attachment count changed: other devices learn it from the change feed.
  recordChange(core, readersOf(target), 'upsert', target.nodeId);
  return answer({ success: true, attachment: attachmentWire(target, attachment) }, 201);
}

function byCreation(a: AttachmentRecord, b: AttachmentRecord): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.attachmentId < b.attachmentId ? -1 : a.attachmentId > b.attachmentId ? 1 : 0;
}

export function listAttachments(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const nodeId = nodeIdParam(request);
  if (!nodeId.ok) return refusalReply(nodeId.error);
  const node = readableNode(core, nodeId.value, auth.user.id);
  if (!node.ok) return refusalReply(node.error);
  return answer({ success: true, attachments: attachmentList(node.value) });
}

export function getAttachment(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const target = pathTarget(core, request, auth, 'read');
  if (!target.ok) return refusalReply(target.error);
  return answer({ success: true, attachment: attachmentWire(target.value.node, target.value.attachment) });
}

export type ByteRange =
  | { readonly kind: 'whole' }
  | { readonly kind: 'part'; readonly start: number; readonly end: number }
  | { readonly kind: 'unsatisfiable' };

/**
 * One range of the form "bytes=first-last", "bytes=first-" or "bytes=-suffix". Several ranges, another unit,
 * a malformed header or a range outside the object are all unsatisfiable here.
 */
export function readByteRange(header: string | undefined, size: number): ByteRange {
  if (header === undefined) return { kind: 'whole' };
  const match = /^bytes=(\d{0,15})-(\d{0,15})$/.exec(header.trim());
  if (!match) return { kind: 'unsatisfiable' };
  const [, firstText = '', lastText = ''] = match;
  if (firstText === '') {
    const suffix = Number(lastText);
    if (lastText === '' || suffix === 0 || size === 0) return { kind: 'unsatisfiable' };
    return { kind: 'part', start: Math.max(0, size - suffix), end: size - 1 };
  }
  const first = Number(firstText);
  const last = lastText === '' ? size - 1 : Number(lastText);
  if (first >= size || last < first) return { kind: 'unsatisfiable' };
  return { kind: 'part', start: first, end: Math.min(last, size - 1) };
}

export function downloadAttachment(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const target = pathTarget(core, request, auth, 'read');
  if (!target.ok) return refusalReply(target.error);
  const range = request.headers.range;
  const reply = sealedObjectReply(core, target.value.attachment, core.switches.refuseRanges ? undefined : range);
  logDownload(core, { attachmentId: target.value.attachment.attachmentId, range: range ?? null, status: reply.status });
  return reply;
}

function logDownload(core: ServiceCore, download: AttachmentDownload): void {
  core.downloads.push(download);
  if (core.downloads.length > maxLoggedDownloads) core.downloads.splice(0, core.downloads.length - maxLoggedDownloads);
}

/** The sealed object, whole or the one byte range asked for, streamed from its file. */
export function sealedObjectReply(core: ServiceCore, attachment: AttachmentRecord, rangeHeader?: string): Reply {
  const size = attachment.storedSize;
  const path = core.blobs.pathOf(attachment.attachmentId);
  const range = readByteRange(rangeHeader, size);
  switch (range.kind) {
    case 'whole':
      return {
        ...answer({}),
        file: { path, start: 0, end: size - 1, totalSize: size },
        headers: { 'Accept-Ranges': 'bytes' },
      };
    case 'part':
      return {
        ...answer({}, 206),
        file: { path, start: range.start, end: range.end, totalSize: size },
        headers: { 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${range.start}-${range.end}/${size}` },
      };
    case 'unsatisfiable':
      return {
        ...deny(416, 'RANGE_NOT_SATISFIABLE', 'Only one byte range within the attachment can be requested'),
        headers: { 'Content-Range': `bytes */${size}` },
      };
  }
}

/** A node's attachments, oldest first, as records. */
export function attachmentList(node: NodeRecord): JsonObject[] {
  return Object.values(node.attachments)
    .sort(byCreation)
    .map((a) => attachmentWire(node, a));
}

export function renameAttachment(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    filename_encrypted: hexBetween(gcmTagBytes, maxFilenameCiphertextBytes),
    filename_iv: hexOf(ivBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const target = pathTarget(core, request, auth, 'write');
  if (!target.ok) return refusalReply(target.error);
  const { node, attachment } = target.value;
  attachment.filenameEncrypted = fields.value.filename_encrypted;
  attachment.filenameIv = fields.value.filename_iv;
  attachment.updatedAt = isoTime(core.clock());
  return answer({ success: true, attachment: attachmentWire(node, attachment) });
}

export function deleteAttachment(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const target = pathTarget(core, request, auth, 'write');
  if (!target.ok) return refusalReply(target.error);
  const { node, attachment } = target.value;
  delete node.attachments[attachment.attachmentId];
  core.blobs.discard([attachment.attachmentId]);
  recordChange(core, readersOf(node), 'upsert', node.nodeId);
  return answer({ success: true, attachment_id: attachment.attachmentId });
}
