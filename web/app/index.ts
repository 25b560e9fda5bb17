// The main window's root: picks the screen from the vault session and the start-up phase, and wires the host.
export { default as AppRoot } from './App';
export type {
  CookieSession,
  SessionClientPort,
  ShellPort,
  VaultSessionPort,
  VaultSessionSnapshot,
} from './app-controller';
