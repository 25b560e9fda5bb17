// Helpers for tests only; code that ships never imports them.
export { HOSTILE_STORED_HTML } from './hostile-stored-html';
export { useNoteVault } from './note-vault';
export { useObjectUrls } from './object-urls';
