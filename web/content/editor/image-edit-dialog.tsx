// "Crop & rotate": a picture turned in quarter turns and cropped with a frame of a free or fixed aspect.
import { useEffect, useState } from 'preact/hooks';
import ReactCrop, { centerCrop, makeAspectCrop, type PercentCrop } from 'react-image-crop';
import 'react-image-crop/dist/ReactCrop.css';

import { useTranslator } from '../../i18n';
import { ModalDialog, RotateLeftIcon, RotateRightIcon } from '../../ui';
import { cropAndRotateImage, type CroppedImage } from '../media/crop-rotate';

export const ASPECTS = [
  { id: 'free', ratio: null },
  { id: '1:1', ratio: 1 },
  { id: '4:3', ratio: 4 / 3 },
  { id: '16:9', ratio: 16 / 9 },
] as const;
type AspectId = (typeof ASPECTS)[number]['id'];

const WHOLE: PercentCrop = { unit: '%', x: 0, y: 0, width: 100, height: 100 };

/** The largest frame of the ratio centred in a preview of this size; the whole preview when free. */
export function largestFrame(ratio: number | null, width: number, height: number): PercentCrop {
  if (ratio === null || width <= 0 || height <= 0) return WHOLE;
  const fitsWidth = width / height <= ratio;
  return centerCrop(
    makeAspectCrop({ unit: '%', ...(fitsWidth ? { width: 100 } : { height: 100 }) }, ratio, width, height),
    width,
    height,
  );
}

/** Whether Apply has nothing to do: no turn and a frame over the whole picture. */
export function isUnchangedEdit(turns: number, crop: PercentCrop): boolean {
  return turns === 0 && crop.width >= 100 && crop.height >= 100;
}

export interface ImageEditDialogProps {
  /** The picture to edit; none keeps the dialog closed. */
  src: string | null;
  onClose: () => void;
  onApply: (result: CroppedImage) => void;
  /** Turns and crops a picture (tests give their own). */
  edit?: typeof cropAndRotateImage;
}

export function ImageEditDialog({ src, onClose, onApply, edit = cropAndRotateImage }: ImageEditDialogProps) {
  const { t } = useTranslator();
  const [turns, setTurns] = useState(0);
  const [aspect, setAspect] = useState<AspectId>('free');
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<string | null>(src);
  const [crop, setCrop] = useState<PercentCrop>(WHOLE);
  const [size, setSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    setTurns(0);
    setAspect('free');
    setFailed(false);
    setBusy(false);
    setCrop(WHOLE);
  }, [src]);

  useEffect(() => {
    if (src === null) return undefined;
    setCrop(WHOLE);
    if (turns === 0) {
      setPreview(src);
      return undefined;
    }
    let current = true;
    edit(src, { quarterTurns: turns }).then(
      (result) => current && setPreview(result?.dataUrl ?? src),
      () => {
        if (!current) return;
        setPreview(src);
        setFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [src, turns, edit]);

  const ratio = ASPECTS.find((choice) => choice.id === aspect)?.ratio ?? null;
  const chooseAspect = (id: AspectId) => {
    setAspect(id);
    setCrop(largestFrame(ASPECTS.find((choice) => choice.id === id)?.ratio ?? null, size.width, size.height));
  };

  const apply = async () => {
    if (src === null || busy) return;
    if (isUnchangedEdit(turns, crop)) {
      onClose();
      return;
    }
    setBusy(true);
    setFailed(false);
    let result: CroppedImage | null = null;
    try {
      result = await edit(src, {
        quarterTurns: turns,
        crop: { x: crop.x / 100, y: crop.y / 100, width: crop.width / 100, height: crop.height / 100 },
      });
    } catch {
      result = null;
    }
    setBusy(false);
    if (result === null) setFailed(true);
    else onApply(result);
  };

  return (
    <ModalDialog
      open={src !== null}
      onClose={() => (busy ? undefined : onClose())}
      labelledBy="qm-image-edit-title"
      role="dialog"
      className="qm-image-edit"
      containFocus
    >
      <h2 id="qm-image-edit-title">{t('editor:imageEdit.button')}</h2>
      <p>{t('image.editDescription')}</p>
      <div class="qm-crop-stage">
        {preview !== null ? (
          <ReactCrop
            crop={crop}
            onChange={(_pixels, percent) => setCrop(percent)}
            {...(ratio !== null ? { aspect: ratio } : {})}
            ruleOfThirds
            keepSelection
            disabled={busy}
          >
            <img
              src={preview}
              alt=""
              class="qm-crop-preview"
              onLoad={(event) => {
                const image = event.currentTarget;
                setSize({ width: image.width, height: image.height });
                setCrop(largestFrame(ratio, image.width, image.height));
              }}
            />
          </ReactCrop>
        ) : null}
      </div>
      <div class="qm-crop-controls">
        <label>
          <span>{t('image.aspectRatio')}</span>
          <select
            value={aspect}
            disabled={busy}
            onChange={(event) => {
              const value = event.currentTarget.value;
              const choice = ASPECTS.find((option) => option.id === value);
              if (choice !== undefined) chooseAspect(choice.id);
            }}
          >
            {ASPECTS.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.id === 'free' ? t('editor:imageEdit.aspectFree') : choice.id}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class="qm-tool"
          aria-label={t('editor:imageEdit.rotateLeft')}
          title={t('editor:imageEdit.rotateLeft')}
          disabled={busy}
          onClick={() => setTurns((value) => (value + 3) % 4)}
        >
          <RotateLeftIcon />
        </button>
        <button
          type="button"
          class="qm-tool"
          aria-label={t('editor:imageEdit.rotateRight')}
          title={t('editor:imageEdit.rotateRight')}
          disabled={busy}
          onClick={() => setTurns((value) => (value + 1) % 4)}
        >
          <RotateRightIcon />
        </button>
      </div>
      {failed ? (
        <p class="form-error" role="alert">
          {t('editor:imageEdit.failed')}
        </p>
      ) : null}
      <div class="confirm-actions">
        <button type="button" disabled={busy} onClick={onClose}>
          {t('editor:dialogs.cancel')}
        </button>
        <button type="button" class="primary" disabled={busy} onClick={() => void apply()}>
          {busy ? t('image.applying') : t('editor:imageEdit.apply')}
        </button>
      </div>
    </ModalDialog>
  );
}
