// The capture importer's line at the foot of the sidebar: progress and outcome of bringing captures into the
// Inbox, a retry while something waits, and the workspace's own short notices, which go away by themselves.
import { useSyncExternalStore } from 'preact/compat';
import { useEffect, useMemo, useRef } from 'preact/hooks';

import { useTranslator } from '../../i18n';

export interface CaptureStatusLine {
  readonly message: string;
  readonly retryable: boolean;
}

/** What the sidebar uses of the capture importer. */
export interface CaptureStatusPort {
  subscribe(listener: () => void): () => void;
  getStatus(): CaptureStatusLine;
  dismiss(): void;
  notify(message: string): void;
  retry(): Promise<void>;
  onReveal(listener: (nodeId: string) => void): () => void;
}

/** How long a line that offers no retry stays. */
export const CAPTURE_NOTICE_MS = 5000;

const NO_STATUS: CaptureStatusLine = { message: '', retryable: false };
const nothingToHear = () => () => undefined;
const noStatus = () => NO_STATUS;

/** The importer's status; lines without a retry are dismissed after a while, and reveals go to `reveal`. */
export function useCaptureStatus(
  port: CaptureStatusPort | undefined,
  reveal: (nodeId: string) => void,
): CaptureStatusLine {
  const source = useMemo(
    () =>
      port === undefined
        ? { subscribe: nothingToHear, getStatus: noStatus }
        : { subscribe: (listener: () => void) => port.subscribe(listener), getStatus: () => port.getStatus() },
    [port],
  );
  const status = useSyncExternalStore(source.subscribe, source.getStatus);
  const revealRef = useRef(reveal);
  revealRef.current = reveal;
  useEffect(() => port?.onReveal((nodeId) => revealRef.current(nodeId)), [port]);
  useEffect(() => {
    if (port === undefined || status.message === '' || status.retryable) return;
    const timer = setTimeout(() => port.dismiss(), CAPTURE_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [port, status]);
  return status;
}

export function CaptureStatusView(props: { readonly status: CaptureStatusLine; readonly onRetry: () => void }) {
  const { t } = useTranslator();
  if (props.status.message === '') return null;
  return (
    <div class="sidebar-line capture-status" role="status">
      <span>{props.status.message}</span>
      {props.status.retryable && (
        <button type="button" class="link-button" onClick={props.onRetry}>
          {t('workspace.retry')}
        </button>
      )}
    </div>
  );
}
