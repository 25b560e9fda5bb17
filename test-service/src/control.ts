// Switches for tests. In-process tests call `ServiceControl` directly; a test driving the real
// application reaches the same operations under "/__test/<operation>" (outside "/api", so the client
// never calls them) with the per-start control token as a bearer token.

import { timingSafeEqual } from 'node:crypto';
import { purgeChanges } from './change-feed.js';
import type { FaultAction, FaultRule, FaultSwitch } from './faults.js';
import type { AttachmentDownload, IssueReport, Limits, ServiceCore } from './core.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { expireAccessTokens, revokeSessions, type SessionFilter } from './sessions.js';
import type { StateWriter } from './persistence.js';
import type { ReleaseFault, ReleaseSettings } from './update-release.js';
import { findUserByIdOrUsername } from './users.js';
import {
  boolean,
  integerAtLeast,
  isJsonObject,
  isValidEmail,
  nullable,
  optional,
  optionalNullable,
  readFields,
  text,
  type FieldReader,
  type JsonObject,
} from './wire.js';

/** Names the sessions an operation acts on: all of one user, or one session. */
export interface SessionTarget {
  readonly username?: string;
  readonly sessionId?: string;
}

export interface ServiceControl {
  setMaintenance(on: boolean): void;
  setRequireEmailVerification(on: boolean): void;
  /** Changes the given limits only; null lifts a limit. */
  setLimits(limits: Partial<Limits>): void;
  /** Makes the access tokens of the target's sessions expired; their refresh tokens stay valid. */
  expireAccessTokens(target: SessionTarget): Promise<number>;
  revokeSessions(target: SessionTarget): Promise<number>;
  /** Drops a user's changes up to `uptoSeq` and moves the purge frontier there. */
  purgeChanges(username: string, uptoSeq: number): Promise<number>;
  /** The pending e-mail verification token of a user, as the e-mail would carry it. */
  verificationToken(username: string): string | null;
  /** The fault switch (see faults.ts). */
  readonly faults: FaultSwitch;
  /** Answers the next `count` attachment uploads with 429 (0 ends it). */
  rateLimitUploads(count: number): void;
  /** The issue reports received since the start, oldest first. */
  issueReports(): readonly IssueReport[];
  /** The provider's page approves this e-mail address without its form; null shows the form again. */
  setWebSignInIdentity(email: string | null): void;
  /** Makes a web sign-in account look like one made before passphrase keys existed. */
  forgetPassphraseKey(username: string): Promise<boolean>;
  /** Changes the offered release (version, notes, archive) and how its downloads misbehave. */
  setRelease(release: Partial<ReleaseSettings>): void;
  /** Attachment downloads answer the whole object (200) whatever Range asks, as a server without ranges. */
  setRefuseRanges(on: boolean): void;
  /** The attachment downloads served since the start or the last clearing, oldest first; `clear` empties it. */
  attachmentDownloads(clear: boolean): readonly AttachmentDownload[];
}

function sessionFilter(core: ServiceCore, target: SessionTarget): SessionFilter | null {
  if (target.username !== undefined) {
    const user = findUserByIdOrUsername(core.state, target.username);
    if (!user) return null;
    return target.sessionId !== undefined ? { userId: user.id, sessionId: target.sessionId } : { userId: user.id };
  }
  return target.sessionId !== undefined ? { sessionId: target.sessionId } : null;
}

export function createControl(core: ServiceCore, writer: StateWriter, faults: FaultSwitch): ServiceControl {
  return {
    faults,
    setMaintenance(on) {
      core.switches.maintenance = on;
    },
    setRequireEmailVerification(on) {
      core.switches.requireEmailVerification = on;
    },
    setLimits(limits) {
      Object.assign(core.switches.limits, limits);
    },
    async expireAccessTokens(target) {
      const filter = sessionFilter(core, target);
      const count = filter ? expireAccessTokens(core, filter) : 0;
      await writer.commit();
      return count;
    },
    async revokeSessions(target) {
      const filter = sessionFilter(core, target);
      const count = filter ? revokeSessions(core, filter) : 0;
      await writer.commit();
      return count;
    },
    async purgeChanges(username, uptoSeq) {
      const user = findUserByIdOrUsername(core.state, username);
      const count = user ? purgeChanges(core.state, user.id, uptoSeq) : 0;
      await writer.commit();
      return count;
    },
    verificationToken(username) {
      const user = findUserByIdOrUsername(core.state, username);
      return user ? (core.verificationTokens.get(user.id) ?? null) : null;
    },
    rateLimitUploads(count) {
      core.switches.rateLimitedUploads = count;
    },
    issueReports() {
      return [...core.issueReports];
    },
    setWebSignInIdentity(email) {
      core.webSignIn.autoApproveEmail = email;
    },
    async forgetPassphraseKey(username) {
      const user = findUserByIdOrUsername(core.state, username);
      if (!user || user.credentialMethod !== 'oauth') return false;
      user.passphrasePublicKey = null;
      await writer.commit();
      return true;
    },
    setRelease(release) {
      Object.assign(core.updates.release, release);
      core.updates.publishedAt = new Date(core.clock()).toISOString();
    },
    setRefuseRanges(on) {
      core.switches.refuseRanges = on;
    },
    attachmentDownloads(clear) {
      const served = [...core.downloads];
      if (clear) core.downloads.length = 0;
      return served;
    },
  };
}

export function controlTokenMatches(authorization: string | undefined, controlToken: string): boolean {
  const presented = Buffer.from(/^Bearer (.+)$/.exec(authorization ?? '')?.[1] ?? '', 'utf8');
  const expected = Buffer.from(controlToken, 'utf8');
  return presented.length === expected.length && timingSafeEqual(presented, expected);
}

const nullableCount = optionalNullable(integerAtLeast(0));

const semanticVersion: FieldReader<string> = (value, name) =>
  typeof value === 'string' && /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/.test(value)
    ? ok(value)
    : refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: expected a version such as 1.2.3`, { field: name });

const releaseFaults: readonly ReleaseFault[] = ['none', 'bad-signature', 'cut-body', 'unreadable-manifest', 'slow-body'];

const releaseFault: FieldReader<ReleaseFault> = (value, name) =>
  releaseFaults.includes(value as ReleaseFault)
    ? ok(value as ReleaseFault)
    : refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: expected one of ${releaseFaults.join(', ')}`, { field: name });

function target(body: JsonObject): Outcome<SessionTarget> {
  const fields = readFields(body, { username: optional(text(255)), session_id: optional(text(64)) });
  if (!fields.ok) return fields;
  const { username, session_id: sessionId } = fields.value;
  if (username === undefined && sessionId === undefined) {
    return refuse(400, 'VALIDATION_ERROR', 'Name a username or a session_id', { field: 'username' });
  }
  return ok({ ...(username !== undefined ? { username } : {}), ...(sessionId !== undefined ? { sessionId } : {}) });
}

/** Runs one control operation named by the path after "/__test/". */
export async function runControlOperation(
  control: ServiceControl,
  operation: string,
  body: unknown,
): Promise<Outcome<JsonObject>> {
  if (!isJsonObject(body)) return refuse(400, 'INVALID_JSON', 'Expected a JSON object');
  switch (operation) {
    case 'maintenance':
    case 'require-email-verification':
    case 'refuse-ranges': {
      const fields = readFields(body, { on: boolean() });
      if (!fields.ok) return fields;
      if (operation === 'maintenance') control.setMaintenance(fields.value.on);
      else if (operation === 'refuse-ranges') control.setRefuseRanges(fields.value.on);
      else control.setRequireEmailVerification(fields.value.on);
      return ok({ success: true });
    }
    case 'attachment-downloads': {
      const fields = readFields(body, { clear: optional(boolean()) });
      if (!fields.ok) return fields;
      return ok({
        success: true,
        downloads: control
          .attachmentDownloads(fields.value.clear === true)
          .map((d) => ({ attachment_id: d.attachmentId, range: d.range, status: d.status })),
      });
    }
    case 'limits': {
      const fields = readFields(body, {
        max_nodes_per_user: nullableCount,
        max_tree_depth: nullableCount,
        max_content_bytes: nullableCount,
        max_body_bytes: optional(integerAtLeast(1)),
        max_attachment_bytes: optional(integerAtLeast(1)),
        max_attachment_storage_bytes: nullableCount,
      });
      if (!fields.ok) return fields;
      const f = fields.value;
      const limits: Partial<Limits> = {};
      if (f.max_nodes_per_user !== undefined) limits.maxNodesPerUser = f.max_nodes_per_user;
      if (f.max_tree_depth !== undefined) limits.maxTreeDepth = f.max_tree_depth;
      if (f.max_content_bytes !== undefined) limits.maxContentBytes = f.max_content_bytes;
      if (f.max_body_bytes !== undefined) limits.maxBodyBytes = f.max_body_bytes;
      if (f.max_attachment_bytes !== undefined) limits.maxAttachmentBytes = f.max_attachment_bytes;
      if (f.max_attachment_storage_bytes !== undefined) {
        limits.maxAttachmentStorageBytes = f.max_attachment_storage_bytes;
      }
      control.setLimits(limits);
      return ok({ success: true });
    }
    case 'expire-access':
    case 'revoke-sessions': {
      const named = target(body);
      if (!named.ok) return named;
      const count =
        operation === 'expire-access'
          ? await control.expireAccessTokens(named.value)
          : await control.revokeSessions(named.value);
      return ok({ success: true, count });
    }
    case 'purge-changes': {
      const fields = readFields(body, { username: text(255), upto_seq: integerAtLeast(0) });
      if (!fields.ok) return fields;
      const purged = await control.purgeChanges(fields.value.username, fields.value.upto_seq);
      return ok({ success: true, purged });
    }
    case 'verification-token': {
      const fields = readFields(body, { username: text(255) });
      if (!fields.ok) return fields;
      const token = control.verificationToken(fields.value.username);
      return token === null
        ? refuse(404, 'NOT_FOUND', 'No pending verification for that user')
        : ok({ success: true, token });
    }
    case 'fault': {
      const rule = faultRule(body);
      if (!rule.ok) return rule;
      control.faults.arm(rule.value);
      return ok({ success: true, armed: control.faults.armed() });
    }
    case 'fault-release':
    case 'fault-clear':
      if (operation === 'fault-release') control.faults.release();
      else control.faults.clear();
      return ok({ success: true, armed: control.faults.armed() });
    case 'rate-limit-uploads': {
      const fields = readFields(body, { count: integerAtLeast(0) });
      if (!fields.ok) return fields;
      control.rateLimitUploads(fields.value.count);
      return ok({ success: true });
    }
    case 'issue-reports':
      return ok({
        success: true,
        reports: control.issueReports().map((r) => ({
          report_id: r.reportId,
          user_id: r.userId,
          username: r.username,
          summary: r.summary,
          type: r.type,
          description: r.description,
          source: r.source,
          created_at: r.createdAt,
        })),
      });
    case 'web-sign-in-identity': {
      const fields = readFields(body, { email: nullable(text(255)) });
      if (!fields.ok) return fields;
      const email = fields.value.email;
      if (email !== null && !isValidEmail(email)) {
        return refuse(400, 'VALIDATION_ERROR', 'Invalid email', { field: 'email' });
      }
      control.setWebSignInIdentity(email);
      return ok({ success: true });
    }
    case 'forget-passphrase-key': {
      const fields = readFields(body, { username: text(255) });
      if (!fields.ok) return fields;
      return (await control.forgetPassphraseKey(fields.value.username))
        ? ok({ success: true })
        : refuse(404, 'NOT_FOUND', 'No web sign-in account of that name');
    }
    case 'update-release': {
      const fields = readFields(body, {
        version: optional(semanticVersion),
        notes: optional(text(10_000, 0)),
        archive_base64: optional(text(64 * 1024 * 1024)),
        fault: optional(releaseFault),
      });
      if (!fields.ok) return fields;
      const f = fields.value;
      control.setRelease({
        ...(f.version !== undefined ? { version: f.version } : {}),
        ...(f.notes !== undefined ? { notes: f.notes } : {}),
        ...(f.archive_base64 !== undefined ? { archive: Buffer.from(f.archive_base64, 'base64') } : {}),
        ...(f.fault !== undefined ? { fault: f.fault } : {}),
      });
      return ok({ success: true });
    }
    default:
      return refuse(404, 'NOT_FOUND', 'Unknown control operation');
  }
}

/** A fault rule from its wire form: `{ method?, route?, skip?, moment, action, status?, code?, message? }`. */
function faultRule(body: JsonObject): Outcome<FaultRule> {
  const fields = readFields(body, {
    method: optional(text(10)),
    route: optional(text(200)),
    skip: optional(integerAtLeast(0)),
    moment: text(10),
    action: text(10),
    status: optional(integerAtLeast(100)),
    code: optional(text(64)),
    message: optional(text(500)),
  });
  if (!fields.ok) return fields;
  const f = fields.value;
  if (f.moment !== 'before' && f.moment !== 'after') {
    return refuse(400, 'VALIDATION_ERROR', 'moment must be "before" or "after"', { field: 'moment' });
  }
  let action: FaultAction;
  if (f.action === 'answer') {
    if (f.status === undefined || f.status > 599 || f.code === undefined) {
      return refuse(400, 'VALIDATION_ERROR', 'an answer needs a status (100 to 599) and a code', { field: 'status' });
    }
    action = { kind: 'answer', status: f.status, code: f.code, ...(f.message !== undefined ? { message: f.message } : {}) };
  } else if (f.action === 'drop' || f.action === 'hold') {
    action = { kind: f.action };
  } else {
    return refuse(400, 'VALIDATION_ERROR', 'action must be "answer", "drop" or "hold"', { field: 'action' });
  }
  return ok({
    ...(f.method !== undefined ? { method: f.method } : {}),
    ...(f.route !== undefined ? { route: f.route } : {}),
    ...(f.skip !== undefined ? { skip: f.skip } : {}),
    moment: f.moment,
    action,
  });
}
