// Issue reports and development feedback for the makers of the service; nothing of the user's notes goes along.

import { ignoredAnswer } from '../transport/decode';
import { QuillmarkAPIError } from '../transport/errors';
import type { SessionStore } from '../account/session-store';
import type { ApiTransport } from '../transport/transport';

export type IssueType = 'bug' | 'feature' | 'other';

export interface IssueReport {
  readonly summary: string;
  readonly type?: IssueType;
  readonly description: string;
  readonly source?: string;
}

const FEEDBACK_SUMMARY_LENGTH = 200;
/** A longer message is cut to this many characters and the ellipsis. */
const FEEDBACK_SUMMARY_CUT = 197;
const ELLIPSIS = '…';

export class SupportApi {
  private readonly transport: ApiTransport;
  private readonly session: SessionStore;

  constructor(transport: ApiTransport, session: SessionStore) {
    this.transport = transport;
    this.session = session;
  }

  async reportIssue(report: IssueReport): Promise<void> {
    if (!this.session.isAuthenticated()) {
      throw new QuillmarkAPIError('Must be authenticated to report an issue', 'NOT_AUTHENTICATED', 401);
    }
    await this.transport.post('/report-issue', ignoredAnswer, {
      summary: report.summary,
      type: report.type ?? 'bug',
      description: report.description,
      source: report.source ?? 'issue',
    });
  }

  submitDevelopmentFeedback(message: string): Promise<void> {
    const text = message.trim();
    const summary =
      text === ''
        ? 'Development feedback'
        : text.length <= FEEDBACK_SUMMARY_LENGTH
          ? text
          : `${text.slice(0, FEEDBACK_SUMMARY_CUT)}${ELLIPSIS}`;
    return this.reportIssue({ summary, type: 'other', description: text, source: 'dev_feedback' });
  }
}
