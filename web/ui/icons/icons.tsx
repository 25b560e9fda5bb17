// The icon family of every screen: our own drawings on a 24-unit grid, described by what each shows.
import { defineIcon, Dot, IconFrame, type IconProps } from './icon-frame';

const PAGE = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z';
const PAGE_FOLD = 'M14 3v5h5';
const FRAME = { x: 3, y: 4, width: 18, height: 16, rx: 2 };
const FOLDER = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const PADLOCK_BODY = { x: 5, y: 11, width: 14, height: 10, rx: 2 };
const EYE = 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z';

// Eight short rays between two radii round the centre.
function rays(inner: number, outer: number): string {
  const parts: string[] = [];
  for (let step = 0; step < 8; step += 1) {
    const angle = (step * Math.PI) / 4;
    const point = (radius: number) =>
      `${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`;
    parts.push(`M${point(inner)}L${point(outer)}`);
  }
  return parts.join('');
}

export const LockIcon = defineIcon(14, () => (
  <>
    <rect {...PADLOCK_BODY} />
    <path d="M8 11V7a4 4 0 0 1 8 0v4" />
  </>
));
export const UnlockIcon = defineIcon(14, () => (
  <>
    <rect {...PADLOCK_BODY} />
    <path d="M8 11V7a4 4 0 0 1 7.7-1.5" />
  </>
));
export const GearIcon = defineIcon(16, () => (
  <>
    <circle cx={12} cy={12} r={3.5} />
    <path d={rays(6.5, 9)} />
  </>
));
export const ChevronIcon = defineIcon(14, () => <path d="M9 6l6 6-6 6" />);
export const OutlineViewIcon = defineIcon(15, () => (
  <path d="M4 6h16M9 12h11M9 18h11M5.5 9v7.5a1.5 1.5 0 0 0 1.5 1.5" />
));
export const BrowseViewIcon = defineIcon(15, () => <path d="M4 6h9M4 12h9M4 18h9M16 9l3 3-3 3" />);
export const FolderIcon = defineIcon(16, () => <path d={FOLDER} />);
export const FolderPlusIcon = defineIcon(16, () => <path d={`${FOLDER}M12 10v6M9 13h6`} />);
export const PlusIcon = defineIcon(15, () => <path d="M12 5v14M5 12h14" />);
export const CheckIcon = defineIcon(14, () => <path d="M5 12.5l4.5 4.5L19 7.5" />);

export function StarIcon({ filled = false, size = 14, ...rest }: IconProps & { filled?: boolean }) {
  return (
    <IconFrame size={size} {...rest}>
      <path
        d="M12 3.5l2.6 5.3 5.8.85-4.2 4.1 1 5.8L12 16.8l-5.2 2.75 1-5.8-4.2-4.1 5.8-.85z"
        fill={filled ? 'currentColor' : 'none'}
      />
    </IconFrame>
  );
}

export const ClockIcon = defineIcon(14, () => (
  <>
    <circle cx={12} cy={12} r={9} />
    <path d="M12 7v5l3.5 2" />
  </>
));
export const QuoteIcon = defineIcon(15, () => <path d="M5 5v14M9 7h10M9 12h10M9 17h6" />);
export const CodeBlockIcon = defineIcon(15, () => (
  <>
    <rect {...FRAME} />
    <path d="M10 9.5L7.5 12l2.5 2.5M14 9.5l2.5 2.5-2.5 2.5" />
  </>
));
export const CalloutIcon = defineIcon(15, () => (
  <>
    <rect {...FRAME} />
    <path d="M7 8v8M10 9h7M10 12h7M10 15h4" />
  </>
));
export const DividerIcon = defineIcon(15, () => <path d="M7 7h10M3 12h18M7 17h10" />);
export const TableIcon = defineIcon(15, () => (
  <>
    <rect {...FRAME} />
    <path d="M3 9.5h18M3 15h18M10 4v16" />
  </>
));
export const ImageIcon = defineIcon(15, () => (
  <>
    <rect {...FRAME} />
    <circle cx={8.5} cy={9.5} r={1.5} />
    <path d="M21 16l-5-5-9 9" />
  </>
));
export const CropIcon = defineIcon(15, () => <path d="M6 2v14a2 2 0 0 0 2 2h14M18 22V8a2 2 0 0 0-2-2H2" />);
export const RotateLeftIcon = defineIcon(15, () => <path d="M4 5v5h5M4.3 9.9A8 8 0 1 1 6.3 17.7" />);
export const RotateRightIcon = defineIcon(15, () => <path d="M20 5v5h-5M19.7 9.9A8 8 0 1 0 17.7 17.7" />);
export const ResizeIcon = defineIcon(15, () => <path d="M14 4h6v6M20 4l-6 6M10 20H4v-6M4 20l6-6" />);

// The coloured bar under a letter or marker is thicker than the common stroke.
function ColourBar({ color }: { color: string | undefined }) {
  return <path d="M4.5 20.5h15" stroke={color ?? 'currentColor'} stroke-width="2.6" />;
}

export function TextColorIcon({ color, size = 15, ...rest }: IconProps & { color?: string }) {
  return (
    <IconFrame size={size} {...rest}>
      <path d="M7.5 16L12 4l4.5 12M9.2 11.5h5.6" />
      <ColourBar color={color} />
    </IconFrame>
  );
}

export function HighlightIcon({ color, size = 15, ...rest }: IconProps & { color?: string }) {
  return (
    <IconFrame size={size} {...rest}>
      <path d="M14.5 3.5l4 4-7 7-4-4zM7.5 10.5L6 16h3.5l2-1.5" />
      <ColourBar color={color} />
    </IconFrame>
  );
}

export type TextAlign = 'left' | 'center' | 'right' | 'justify';

const ALIGN_LINES: Readonly<Record<TextAlign, string>> = {
  left: 'M4 6h16M4 12h10M4 18h13',
  center: 'M4 6h16M7 12h10M5.5 18h13',
  right: 'M4 6h16M10 12h10M7 18h13',
  justify: 'M4 6h16M4 12h16M4 18h16',
};

export function AlignIcon({ align = 'left', size = 15, ...rest }: IconProps & { align?: TextAlign }) {
  return (
    <IconFrame size={size} {...rest}>
      <path d={ALIGN_LINES[align]} />
    </IconFrame>
  );
}

export const RichTextIcon = defineIcon(16, () => <path d={`${PAGE}${PAGE_FOLD}M8.5 9h3M8.5 12.5h7M8.5 16h7`} />);
export const PlainTextIcon = defineIcon(16, () => <path d="M4 6h14M4 10h10M4 14h16M4 18h8" />);
export const GalleryIcon = defineIcon(16, () => (
  <>
    <rect {...FRAME} />
    <circle cx={15.5} cy={9} r={1.6} />
    <path d="M3 17.5l5-5 4 4 2.5-2.5L21 20" />
  </>
));
export const PlayIcon = defineIcon(16, () => <path d="M8 5.5v13l10.5-6.5z" fill="currentColor" stroke="none" />);
export const TodoIcon = defineIcon(16, () => (
  <path d="M3.5 6l1.5 1.5L7.5 5M3.5 12l1.5 1.5 2.5-2.5M3.5 18l1.5 1.5 2.5-2.5M11 6.5h9M11 12.5h9M11 18.5h9" />
));
export const FileIcon = defineIcon(16, () => <path d={`${PAGE}${PAGE_FOLD}`} />);
export const EyeIcon = defineIcon(15, () => (
  <>
    <path d={EYE} />
    <circle cx={12} cy={12} r={3} />
  </>
));
export const EyeOffIcon = defineIcon(15, () => (
  <>
    <path d={EYE} />
    <circle cx={12} cy={12} r={3} />
    <path d="M4 4l16 16" />
  </>
));
export const SignOutIcon = defineIcon(16, () => (
  <path d="M13 4H6a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h7M10 12h11M17 8l4 4-4 4" />
));
export const SunIcon = defineIcon(14, () => (
  <>
    <circle cx={12} cy={12} r={4} />
    <path d={rays(7, 9.5)} />
  </>
));
export const MoonIcon = defineIcon(14, () => <path d="M20 14.5A8.5 8.5 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z" />);
export const WarningIcon = defineIcon(15, () => (
  <>
    <path d="M10.3 4.3a2 2 0 0 1 3.4 0l7.6 13.2a2 2 0 0 1-1.7 3H4.4a2 2 0 0 1-1.7-3z" />
    <path d="M12 9.5v4.5" />
    <Dot cx={12} cy={17.2} r={1} />
  </>
));
export const MailIcon = defineIcon(16, () => (
  <>
    <rect x={3} y={5} width={18} height={14} rx={2} />
    <path d="M3.5 7l8.5 6 8.5-6" />
  </>
));
export const SearchIcon = defineIcon(15, () => (
  <>
    <circle cx={10.5} cy={10.5} r={6.5} />
    <path d="M15.5 15.5l5 5" />
  </>
));
export const SyncIcon = defineIcon(15, () => (
  <path d="M19.5 9A8 8 0 0 0 5.2 7.5M4.5 15a8 8 0 0 0 14.3 1.5M19.5 4v5h-5M4.5 20v-5h5" />
));
export const UndoIcon = defineIcon(15, () => <path d="M9 14L4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11" />);
export const RedoIcon = defineIcon(15, () => <path d="M15 14l5-5-5-5M20 9H9.5a5.5 5.5 0 0 0 0 11H13" />);
export const BoldIcon = defineIcon(15, () => (
  <path d="M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z" stroke-width="2.4" />
));
export const ItalicIcon = defineIcon(15, () => <path d="M10 5h8M6 19h8M14 5l-4 14" />);
export const UnderlineIcon = defineIcon(15, () => <path d="M7 4v7a5 5 0 0 0 10 0V4M5 20h14" />);
export const StrikethroughIcon = defineIcon(15, () => (
  <path d="M16.5 7.5C16 5.8 14.3 4.5 12 4.5c-2.8 0-4.5 1.5-4.5 3.5 0 1.5 1 2.4 2.6 3M14.5 13c1.2.6 2 1.4 2 2.7 0 2-2 3.8-4.5 3.8-2.3 0-4.2-1.2-4.8-3M4 12h16" />
));
export const InlineCodeIcon = defineIcon(15, () => <path d="M9 7l-5 5 5 5M15 7l5 5-5 5" />);
export const BulletListIcon = defineIcon(15, () => (
  <>
    <Dot cx={5} cy={6} r={1.3} />
    <Dot cx={5} cy={12} r={1.3} />
    <Dot cx={5} cy={18} r={1.3} />
    <path d="M9 6h11M9 12h11M9 18h11" />
  </>
));
export const NumberedListIcon = defineIcon(15, () => (
  <path d="M4 5.5L5.5 4.5V10M4 14.8a1.5 1.5 0 0 1 3 .2c0 1.3-3 2.3-3 4h3M10 7h10M10 17h10" />
));
export const LinkIcon = defineIcon(15, () => (
  <path d="M10 14a4 4 0 0 0 5.7 0l3-3A4 4 0 0 0 13 5.3l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
));
export const AttachmentIcon = defineIcon(15, () => (
  <path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.2 8.2a1.7 1.7 0 0 1-2.4-2.4l7.4-7.4" />
));
export const DownloadIcon = defineIcon(14, () => <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />);
export const MoreIcon = defineIcon(14, () => (
  <>
    <Dot cx={5.5} cy={12} r={1.7} />
    <Dot cx={12} cy={12} r={1.7} />
    <Dot cx={18.5} cy={12} r={1.7} />
  </>
));
export const TrashIcon = defineIcon(14, () => <path d="M4 7h16M9 7V4.5h6V7M6.5 7l1 13h9l1-13M10 11v5M14 11v5" />);
export const PeopleIcon = defineIcon(15, () => (
  <>
    <circle cx={9} cy={8} r={3} />
    <path d="M3.5 19a5.5 5.5 0 0 1 11 0" />
    <circle cx={16.5} cy={9} r={2.5} />
    <path d="M15.8 14.1A4.5 4.5 0 0 1 21 18.5" />
  </>
));
export const GlobeIcon = defineIcon(15, () => (
  <>
    <circle cx={12} cy={12} r={9} />
    <path d="M3 12h18M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18z" />
  </>
));
export const CopyIcon = defineIcon(14, () => (
  <>
    <rect x={9} y={9} width={11} height={11} rx={2} />
    <path d="M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3" />
  </>
));
export const QrCodeIcon = defineIcon(14, () => (
  <>
    <rect x={4} y={4} width={6} height={6} rx={1} />
    <rect x={14} y={4} width={6} height={6} rx={1} />
    <rect x={4} y={14} width={6} height={6} rx={1} />
    <path d="M14 14h2.5v2.5H14zM17.5 17.5H20V20h-2.5zM14 19.5h1M19.5 14h.5" />
  </>
));
export const ExternalLinkIcon = defineIcon(14, () => (
  <path d="M14 4h6v6M20 4l-9 9M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4" />
));
export const ShareIcon = defineIcon(15, () => (
  <>
    <circle cx={18} cy={5.5} r={2.5} />
    <circle cx={6} cy={12} r={2.5} />
    <circle cx={18} cy={18.5} r={2.5} />
    <path d="M8.2 10.8l7.6-4.1M8.2 13.2l7.6 4.1" />
  </>
));
export const CloseIcon = defineIcon(14, () => <path d="M6 6l12 12M18 6L6 18" />);
export const PencilIcon = defineIcon(14, () => <path d="M15.5 4.5l4 4L9 19H5v-4zM13 21h8" />);
export const InfoIcon = defineIcon(15, () => (
  <>
    <circle cx={12} cy={12} r={9} />
    <path d="M12 11v6" />
    <Dot cx={12} cy={7.8} r={1} />
  </>
));
export const CalendarIcon = defineIcon(13, () => (
  <>
    <rect x={4} y={5} width={16} height={15} rx={2} />
    <path d="M4 10h16M8 3v4M16 3v4" />
  </>
));
export const FlagIcon = defineIcon(13, () => <path d="M5 21V4h11l-2 4 2 4H5" />);
export const TagIcon = defineIcon(13, () => <path d="M9.5 4L7.5 20M16.5 4l-2 16M4.5 9h16M3.5 15h16" />);
export const PersonIcon = defineIcon(13, () => (
  <>
    <circle cx={12} cy={8} r={4} />
    <path d="M4.5 20a7.5 7.5 0 0 1 15 0" />
  </>
));
export const StatusIcon = defineIcon(13, () => (
  <>
    <circle cx={12} cy={12} r={8} />
    <Dot cx={12} cy={12} r={3} />
  </>
));
export const SortIcon = defineIcon(13, () => <path d="M8 4v16M4.5 7.5L8 4l3.5 3.5M16 20V4M12.5 16.5L16 20l3.5-3.5" />);
export const GripIcon = defineIcon(14, () => (
  <>
    <Dot cx={9} cy={6} r={1.4} />
    <Dot cx={15} cy={6} r={1.4} />
    <Dot cx={9} cy={12} r={1.4} />
    <Dot cx={15} cy={12} r={1.4} />
    <Dot cx={9} cy={18} r={1.4} />
    <Dot cx={15} cy={18} r={1.4} />
  </>
));
