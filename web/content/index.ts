// What a note contains and the interface pieces the screens share: the dialog frame, the anchored popover and the
// progress display; the content formats of every node type; the preparation of pictures and videos.
export { AnchoredPopover, type AnchoredPopoverProps, CONTEXT_MENU_SELECTOR } from './ui/anchored-popover';
export { ModalDialog, type ModalDialogProps } from './ui/modal-dialog';
export {
  type AnchorRect,
  type PopoverMeasure,
  type PopoverPlacement,
  type PopoverPosition,
  type PopoverSide,
  placePopover,
  type ViewportSize,
} from './ui/popover-placement';
export { ProgressIndicator, type ProgressIndicatorProps, progressPercent } from './ui/progress-indicator';
import './ui/ui.css';
