import { render } from 'preact';

import { pushNativeStrings, setUiLanguage, storedLanguage } from '../i18n';
import { connectNativeHost, getQuillmarkClient } from '../client/app-client';
import { bridgeHttpInvoke } from '../client/platform/platform-adapters';
import { bridge, getAppVersion, getCurrentWindow, getServiceOrigin, invokeNative, isDrivenByAutomation } from '../shell';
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

// The service client reaches the note service only through the host: its HTTP bridge, its session-resume commands
// and its version. Outside the application there is no host to reach it through.
if (windowLabel !== '') {
  connectNativeHost({
    // A request body (an upload) goes to the host as raw bytes beside its request record.
    invokeHttp: bridgeHttpInvoke(bridge),
    invokeSessionResume: (command, args) => invokeNative(command, args ?? {}),
    appVersion: getAppVersion,
    serviceOrigin: getServiceOrigin(),
  });
  // A WebDriver session (end-to-end tests) drives the client directly while no screen offers sign-in; it could
  // run any script in the page anyway, so this adds nothing it could not do.
  if (isDrivenByAutomation()) {
    Object.defineProperty(window, '__quillmarkAutomation', { value: Object.freeze({ getQuillmarkClient }) });
  }
}
