// What is known of one gallery item: its file's name, kind, type and size, when it was added, and what the camera
// recorded when it has that.
import { useTranslator } from '../../i18n';
import { FileIcon, ModalDialog } from '../../ui';
import type { GalleryItem } from '../formats/node-formats';
import type { ListedAttachment } from './attachment-cache';
import { formatByteSize } from './formatting';

const MISSING = '—';

type Translate = (key: string) => string;

/** "48.85837° N, 2.29448° E". */
export function formatLocation(gps: { readonly lat: number; readonly lon: number }, t: Translate): string {
  const lat = `${Math.abs(gps.lat).toFixed(5)}° ${t(gps.lat >= 0 ? 'gallery.info.north' : 'gallery.info.south')}`;
  const lon = `${Math.abs(gps.lon).toFixed(5)}° ${t(gps.lon >= 0 ? 'gallery.info.east' : 'gallery.info.west')}`;
  return `${lat}, ${lon}`;
}

export function formatInfoDate(text: string | undefined, locale: string): string {
  if (text === undefined || text === '') return MISSING;
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

function kindKey(type: string | undefined): string {
  if (type?.startsWith('video/')) return 'gallery.info.kindVideo';
  if (type?.startsWith('image/')) return 'gallery.info.kindPhoto';
  return 'gallery.info.kindFile';
}

export interface GalleryItemInfoDialogProps {
  readonly item: GalleryItem;
  readonly listed: ListedAttachment | undefined;
  readonly locale: string;
  readonly onClose: () => void;
}

export function GalleryItemInfoDialog({ item, listed, locale, onClose }: GalleryItemInfoDialogProps) {
  const { t } = useTranslator();
  const metadata = listed?.metadata;
  const exif = item.exif;
  const gps = exif?.gps;
  const rows: [string, string][] = [
    ['gallery.info.name', metadata?.filename ?? MISSING],
    ['gallery.info.kind', t(kindKey(metadata?.mimeType))],
    ['gallery.info.type', metadata?.mimeType || MISSING],
    ['gallery.info.size', metadata === undefined ? MISSING : formatByteSize(metadata.size)],
    ['gallery.info.uploaded', formatInfoDate(item.uploadedAt || listed?.record.createdAt, locale)],
  ];
  if (typeof item.caption === 'string' && item.caption !== '') rows.push(['gallery.info.caption', item.caption]);
  if (typeof exif?.dateTaken === 'string')
    rows.push(['gallery.info.dateTaken', formatInfoDate(exif.dateTaken, locale)]);
  if (typeof exif?.camera === 'string' && exif.camera !== '') rows.push(['gallery.info.camera', exif.camera]);
  if (gps !== undefined && Number.isFinite(gps.lat) && Number.isFinite(gps.lon))
    rows.push(['gallery.info.location', formatLocation(gps, t)]);
  return (
    <ModalDialog
      open
      onClose={onClose}
      labelledBy="gallery-info-title"
      role="dialog"
      className="gallery-info-dialog"
      containFocus
    >
      <div class="gallery-info-head">
        <FileIcon size={20} aria-hidden="true" />
        <h2 id="gallery-info-title">{t('gallery.info.title')}</h2>
      </div>
      <dl class="gallery-info">
        {rows.map(([key, value]) => (
          <div key={key}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div class="confirm-actions">
        <button type="button" class="btn-primary" onClick={onClose}>
          {t('gallery.info.close')}
        </button>
      </div>
    </ModalDialog>
  );
}
