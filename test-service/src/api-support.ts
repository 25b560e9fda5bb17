// Issue reports from the application's feedback dialog. Nothing is sent anywhere: reports are kept in memory
// for tests to read through the switches.

import { randomUUID } from 'node:crypto';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import type { SessionAuth } from './sessions.js';
import { optional, readFields, text } from './wire.js';

export const issueTypes = ['bug', 'feature', 'other'] as const;
const maxSummaryLength = 200;
const maxDescriptionLength = 20_000;
const maxSourceLength = 64;
/** Reports kept in memory; the oldest fall off. */
const maxKeptReports = 1000;

export function reportIssue(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    summary: text(maxSummaryLength),
    type: optional(text(16)),
    description: optional(text(maxDescriptionLength, 0)),
    source: optional(text(maxSourceLength)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const type = f.type ?? 'bug';
  if (!(issueTypes as readonly string[]).includes(type)) {
    return deny(400, 'VALIDATION_ERROR', `Invalid type: expected one of ${issueTypes.join(', ')}`, { field: 'type' });
  }
  const report = {
    reportId: randomUUID(),
    userId: auth.user.id,
    username: auth.user.username,
    summary: f.summary,
    type,
    description: f.description ?? '',
    source: f.source ?? 'issue',
    createdAt: isoTime(core.clock()),
  };
  core.issueReports.push(report);
  if (core.issueReports.length > maxKeptReports) core.issueReports.shift();
  return answer({ success: true, report_id: report.reportId }, 201);
}
