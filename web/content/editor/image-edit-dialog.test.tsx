import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ImageEditDialog, isUnchangedEdit, largestFrame } from './image-edit-dialog';

afterEach(cleanup);

const SRC = 'blob:quillmark-app://localhost/picture';

describe('the crop dialog', () => {
  it('Apply without a turn and with the whole frame just closes', () => {
    const edit = vi.fn();
    const onClose = vi.fn();
    const onApply = vi.fn();
    render(<ImageEditDialog src={SRC} onClose={onClose} onApply={onApply} edit={edit} />);
    expect(screen.getByRole('dialog', { name: 'Crop & rotate' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(edit).not.toHaveBeenCalled();
    expect(onApply).not.toHaveBeenCalled();
  });

  it('a failed edit shows "This image could not be edited." and changes nothing', async () => {
    const edit = vi.fn(async () => null);
    const onApply = vi.fn();
    render(<ImageEditDialog src={SRC} onClose={vi.fn()} onApply={onApply} edit={edit} />);
    fireEvent.click(screen.getByRole('button', { name: 'Rotate right' }));
    await waitFor(() => expect(edit).toHaveBeenCalledWith(SRC, { quarterTurns: 1 }));
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'This image could not be edited.');
    expect(edit).toHaveBeenLastCalledWith(SRC, { quarterTurns: 1, crop: { x: 0, y: 0, width: 1, height: 1 } });
    expect(onApply).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('turns modulo four and hands a result to onApply', async () => {
    const result = { dataUrl: 'data:image/jpeg;base64,AA==', width: 10, height: 20, sourceWidth: 20 };
    const edit = vi.fn(async () => result);
    const onApply = vi.fn();
    render(<ImageEditDialog src={SRC} onClose={vi.fn()} onApply={onApply} edit={edit} />);
    fireEvent.click(screen.getByRole('button', { name: 'Rotate left' }));
    await waitFor(() => expect(edit).toHaveBeenCalledWith(SRC, { quarterTurns: 3 }));
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await waitFor(() => expect(onApply).toHaveBeenCalledWith(result));
  });
});

describe('crop frames', () => {
  it.each([
    [null, 400, 300, { x: 0, y: 0, width: 100, height: 100 }],
    [1, 400, 200, { x: 25, y: 0, width: 50, height: 100 }],
    [16 / 9, 400, 400, { x: 0, y: 21.875, width: 100, height: 56.25 }],
  ])('ratio %s in %i x %i', (ratio, width, height, frame) => {
    const got = largestFrame(ratio, width, height);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(got[key]).toBeCloseTo(frame[key], 3);
  });

  it('only no turn with the whole frame is unchanged', () => {
    const whole = { unit: '%' as const, x: 0, y: 0, width: 100, height: 100 };
    expect(isUnchangedEdit(0, whole)).toBe(true);
    expect(isUnchangedEdit(2, whole)).toBe(false);
    expect(isUnchangedEdit(0, { ...whole, width: 99 })).toBe(false);
  });
});
