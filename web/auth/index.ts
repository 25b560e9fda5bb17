// Signing in with a provider account: the host's sign-in window as an opener, the hand-off with the service, and
// the flow the sign-in screen runs.
export {
  OAuthCancelledError,
  SIGN_IN_TIMED_OUT,
  bridgeSignInHost,
  isOAuthCancelled,
  nativeOpener,
  openNativeSignIn,
  runBrowserSignIn,
  type BrowserOpener,
  type NativeSignInHost,
} from './browser-sign-in';
export {
  createWebSignInFlow,
  reduceWebSignIn,
  type WebSignInFlow,
  type WebSignInStage,
  type WebSignInState,
} from './web-sign-in-flow';
