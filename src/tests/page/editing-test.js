// A text field that reports its value after every edit, and every "menu-action" the host sends, so the desktop test
// can press keys and choose menu items and see what reached the page.
import { call, listen } from './util.js';

const field = document.getElementById('field');
field.addEventListener('input', () => call('plugin:test|report', { value: field.value }));
await listen('menu-action', (_event, id) => call('plugin:test|report', { menu: id }));
field.focus();
await call('plugin:test|report', { ready: true, value: field.value });
