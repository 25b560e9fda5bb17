import { cleanup, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';

import { ProgressIndicator } from './progress-indicator';

afterEach(cleanup);

describe('ProgressIndicator', () => {
  it.each([
    { name: '0 of 1 is a bar at 0 % with both numbers', done: 0, total: 1, now: '0', meta: '0 of 1' },
    { name: 'a total of 0 slides, without a meta line', done: 0, total: 0, now: null, meta: null },
    { name: 'no numbers slide, without a meta line', now: null, meta: null },
    { name: 'a detail replaces the numbers', done: 2, total: 3, detail: 'Decrypting…', now: '67', meta: 'Decrypting…' },
    { name: 'an empty detail shows no meta line', done: 1, total: 2, detail: '', now: '50', meta: null },
    { name: 'a detail shows without numbers', detail: 'Waiting', now: null, meta: 'Waiting' },
    { name: 'more done than the total stops at 100 %', done: 7, total: 5, now: '100', meta: '7 of 5' },
  ])('$name', ({ done, total, detail, now, meta }) => {
    const { container } = render(<ProgressIndicator label="Loading note" done={done} total={total} detail={detail} />);
    const bar = screen.getByRole('progressbar', { name: 'Loading note' });
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect(bar.getAttribute('aria-valuenow')).toBe(now);
    const fill = bar.firstElementChild as HTMLElement;
    if (now === null) {
      expect(fill.classList.contains('progress-indicator__fill--indeterminate')).toBe(true);
    } else {
      expect(fill.style.width).toBe(`${now}%`);
    }
    expect(container.querySelector('.progress-indicator__meta')?.textContent ?? null).toBe(meta);
    expect(container.querySelector('.progress-indicator__label')?.textContent).toBe('Loading note');
  });
});
