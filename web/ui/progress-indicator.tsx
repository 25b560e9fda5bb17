import { useTranslator } from '../i18n';
import './ui.css';

export interface ProgressIndicatorProps {
  label: string;
  done?: number;
  total?: number;
  /** Shown as the meta line in place of "done of total"; an empty text shows no meta line. */
  detail?: string;
}

/** The bar's percentage, or null when the progress is not known (the bar then slides). */
export function progressPercent(done: number | undefined, total: number | undefined): number | null {
  if (done === undefined || total === undefined || !(total > 0)) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

/** A large spinner with a label, a progress track and, when there is one, a meta line. */
export function ProgressIndicator({ label, done, total, detail }: ProgressIndicatorProps) {
  const { t } = useTranslator();
  const percent = progressPercent(done, total);
  const meta = detail !== undefined ? detail : percent !== null ? t('workspace.progress', { done, total }) : '';
  return (
    <div class="progress-indicator">
      <span class="progress-indicator__spinner" aria-hidden="true" />
      <span class="progress-indicator__label">{label}</span>
      <div
        class="progress-indicator__track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-label={label}
      >
        {percent === null ? (
          <span class="progress-indicator__fill progress-indicator__fill--indeterminate" />
        ) : (
          <span class="progress-indicator__fill" style={{ width: `${percent}%` }} />
        )}
      </div>
      {meta !== '' && <span class="progress-indicator__meta">{meta}</span>}
    </div>
  );
}
