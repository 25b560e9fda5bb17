// The views of the browser bench: each shared interface piece as a screen shows it, for the driven cases and for
// screenshots in both appearances.
import { useEffect, useRef, useState } from 'preact/hooks';

import { AnchoredPopover, LogoMark, ModalDialog, nodeTypeIcon, type PopoverPlacement, ProgressIndicator } from '../ui';
import * as Icons from '../ui';
import { BENCH_FILE_INPUT_ID } from './benchmark-cases';
import { BENCH_STREAM_VIDEO_ID } from './stream-cases';
import { PlainTextEditorView, RichTextEditorView } from './editor-view';
import { TodoBenchView } from './todo-view';
import { WorkspaceBenchView } from './workspace-view';

function DialogView() {
  const [open, setOpen] = useState(true);
  return (
    <div class="bench">
      <h1>Dialog</h1>
      <button type="button" onClick={() => setOpen(true)}>
        Open again
      </button>
      <ModalDialog
        open={open}
        onClose={() => setOpen(false)}
        labelledBy="bench-dialog-title"
        role="dialog"
        containFocus
      >
        <h2 id="bench-dialog-title">Rename note</h2>
        <p>Give the note a name that you will find again.</p>
        <input aria-label="Name" value="Weekly plan" />
        <p class="form-error">A name can have at most 1000 characters.</p>
        <div class="confirm-actions">
          <button type="button" onClick={() => setOpen(false)}>
            Cancel
          </button>
          <button type="button">Rename</button>
        </div>
      </ModalDialog>
    </div>
  );
}

interface AnchorSpot {
  id: string;
  label: string;
  placement: PopoverPlacement;
  style: Record<string, string>;
}

// Anchors at the corners that force each rule: room below, the bottom edge, the right edge, left with and without
// room.
const ANCHORS: readonly AnchorSpot[] = [
  { id: 'below', label: 'Below', placement: 'below', style: { left: '24px', top: '60px' } },
  { id: 'bottom', label: 'Near the bottom', placement: 'below', style: { left: '24px', bottom: '16px' } },
  { id: 'right', label: 'Right edge', placement: 'below', style: { right: '4px', top: '60px' } },
  { id: 'left', label: 'Left', placement: 'left', style: { right: '24px', bottom: '120px' } },
  { id: 'left-cramped', label: 'Left, cramped', placement: 'left', style: { left: '40px', top: '320px' } },
];

function PopoverAnchor({ spot }: { spot: AnchorSpot }) {
  const [anchor, setAnchor] = useState<HTMLButtonElement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => setAnchor(button.current), []);
  return (
    <>
      <button type="button" ref={button} id={`anchor-${spot.id}`} class="bench-anchor" style={spot.style}>
        {spot.label}
      </button>
      <AnchoredPopover
        anchor={anchor}
        onClose={() => undefined}
        placement={spot.placement}
        ariaLabel={spot.label}
        className={`bench-popover-${spot.id}`}
      >
        {['Red', 'Green', 'Blue', 'Amber', 'Violet'].map((colour) => (
          <button key={colour} type="button" class="bench-swatch">
            {colour}
          </button>
        ))}
      </AnchoredPopover>
    </>
  );
}

function PopoverView() {
  return (
    <div class="bench">
      <h1>Popovers</h1>
      {ANCHORS.map((spot) => (
        <PopoverAnchor key={spot.id} spot={spot} />
      ))}
    </div>
  );
}

function ProgressView() {
  return (
    <div class="bench">
      <h1>Progress</h1>
      <div class="bench-progress">
        <ProgressIndicator label="Loading note" done={0} total={1} />
        <ProgressIndicator label="Downloading" done={3} total={8} />
        <ProgressIndicator label="Loading the tree" />
        <ProgressIndicator label="Decrypting" done={5} total={5} detail="Almost there" />
      </div>
    </div>
  );
}

function IconsView() {
  const icons = Object.entries(Icons).filter(([name]) => /^[A-Z]\w*Icon$/.test(name)) as Array<
    [string, (props: Icons.IconProps) => preact.JSX.Element]
  >;
  return (
    <div class="bench">
      <h1>Icons</h1>
      <div class="bench-grid">
        {icons.map(([name, Icon]) => (
          <figure key={name}>
            <Icon size={20} />
            <figcaption>{name.replace(/Icon$/, '')}</figcaption>
          </figure>
        ))}
        <figure>
          <Icons.StarIcon size={20} filled />
          <figcaption>Star, filled</figcaption>
        </figure>
        <figure>
          <Icons.TextColorIcon size={20} color="#d14343" />
          <figcaption>Text colour, red</figcaption>
        </figure>
        <figure>
          <Icons.HighlightIcon size={20} color="#e8b931" />
          <figcaption>Highlight, amber</figcaption>
        </figure>
        {(['center', 'right', 'justify'] as const).map((align) => (
          <figure key={align}>
            <Icons.AlignIcon size={20} align={align} />
            <figcaption>Align {align}</figcaption>
          </figure>
        ))}
        {['note', 'unknown'].map((type) => (
          <figure key={type}>
            {nodeTypeIcon(type, 20)}
            <figcaption>type "{type}"</figcaption>
          </figure>
        ))}
      </div>
      <div class="bench-row">
        <LogoMark size={96} />
        <LogoMark size={48} />
        <LogoMark size={22} decorative />
      </div>
    </div>
  );
}

// A dialog that keeps focus, opened from a button that has focus, over fields that are all disabled (and one
// button that is not rendered), or over nothing focusable at all.
function FocusView({ fields }: { fields: 'disabled' | 'none' }) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    opener.current?.focus();
    setOpen(true);
  }, []);
  return (
    <div class="bench">
      <button type="button" id="opener" ref={opener} onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button" id="after">
        After
      </button>
      <ModalDialog open={open} onClose={() => setOpen(false)} labelledBy="focus-title" role="dialog" containFocus>
        <h2 id="focus-title">Focus</h2>
        {fields === 'disabled' ? (
          <>
            <input id="name" aria-label="Name" disabled />
            <select id="kind" aria-label="Kind" disabled />
            <textarea id="notes" aria-label="Notes" disabled />
            <div class="confirm-actions">
              <button type="button" id="cancel">
                Cancel
              </button>
              <button type="button" id="save">
                Save
              </button>
              <button type="button" id="unrendered" style={{ display: 'none' }}>
                Hidden
              </button>
            </div>
          </>
        ) : (
          <p>Nothing here takes focus.</p>
        )}
      </ModalDialog>
    </div>
  );
}

export const VIEWS: Readonly<Record<string, () => preact.JSX.Element>> = {
  dialog: () => <DialogView />,
  popovers: () => <PopoverView />,
  progress: () => <ProgressView />,
  icons: () => <IconsView />,
  'focus-disabled': () => <FocusView fields="disabled" />,
  'focus-none': () => <FocusView fields="none" />,
  // The media cases draw their own pictures; the view only gives them a page.
  media: () => <div class="bench" />,
  // A file input the driver hands a file to, as a user picking it would.
  'file-input': () => (
    <div class="bench">
      <input type="file" id={BENCH_FILE_INPUT_ID} aria-label="File" />
    </div>
  ),
  // A file input and the video element the streaming player feeds from the chosen file.
  'video-stream': () => (
    <div class="bench">
      <input type="file" id={BENCH_FILE_INPUT_ID} aria-label="File" />
      <video id={BENCH_STREAM_VIDEO_ID} controls playsInline width={640} height={480} />
    </div>
  ),
  editor: () => <RichTextEditorView />,
  plaintext: () => <PlainTextEditorView />,
  workspace: () => <WorkspaceBenchView />,
  todo: () => <TodoBenchView />,
};
