// The settings and feedback dialogs.
export { FeedbackDialog, type FeedbackDialogProps, SettingsDialog, type SettingsDialogProps } from './SettingsDialog';
