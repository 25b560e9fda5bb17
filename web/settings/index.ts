// The settings and feedback dialogs.
export { FeedbackDialog, type FeedbackDialogProps } from './FeedbackDialog';
export { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
