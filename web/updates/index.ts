// Updates of the application: the controller, its wiring to the page's services, and the notice and dialog.
export {
  createUpdateController,
  readUpdatePreferences,
  UPDATE_PREFERENCES_KEY,
  writeUpdatePreferences,
} from './create-update-controller';
export {
  type UpdateDependencies,
  type UpdatePhase,
  type UpdatePreferences,
  type UpdateRelease,
  type UpdateSnapshot,
  UpdateController,
} from './update-controller';
export { UpdatesPanel, type UpdatesPanelProps } from './UpdatesPanel';
