import { render } from 'preact';

import { pushNativeStrings, setUiLanguage, storedLanguage } from '../i18n';
import { getCurrentWindow, invokeNative } from '../shell';
import { AppRoot } from '../shell/AppRoot';
import './main.css';

const container = document.getElementById('root');
if (container === null) {
  // The embedded page always has it; without it there is nowhere to show anything.
  throw new Error('The page has no element with id "root".');
}
// The language chosen earlier on this computer, else the system's, also sets the page's lang attribute.
void setUiLanguage(storedLanguage());
render(<AppRoot />, container);

// The host's menus and toasts follow this page's language. The quick-note page is never told of language changes,
// so it must not push stale texts; outside the application (no window label) there is no host to tell.
const windowLabel = getCurrentWindow().label;
if (windowLabel !== '' && windowLabel !== 'quick-note') pushNativeStrings(invokeNative);
