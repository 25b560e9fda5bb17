// The interface pieces every screen shares: the dialog frame and the node dialogs, the context menu, the anchored
// popover, the progress display, the icon family and the logo.
export { AnchoredPopover, type AnchoredPopoverProps, CONTEXT_MENU_SELECTOR } from './anchored-popover';
export { creationRequest, NewFolderDialog, NewNoteDialog, type NoteType } from './dialogs/create-dialogs';
export { FormError, messageOf } from './dialogs/form-error';
export { DeleteDialog, RenameDialog } from './dialogs/node-dialogs';
export { defineIcon, type IconProps } from './icons/icon-frame';
export * from './icons/icons';
export { nodeTypeIcon } from './icons/node-type-icon';
export { LogoMark, type LogoMarkProps } from './logo/logo-mark';
export { ContextMenu, type MenuEntry } from './menu/ContextMenu';
export { ModalDialog, type ModalDialogProps } from './modal-dialog';
export {
  type AnchorRect,
  type PopoverMeasure,
  type PopoverPlacement,
  type PopoverPosition,
  type PopoverSide,
  placePopover,
  type ViewportSize,
} from './popover-placement';
export { ProgressIndicator, type ProgressIndicatorProps, progressPercent } from './progress-indicator';
import './ui.css';
