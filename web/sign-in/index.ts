// The sign-in screens.
export { SignInScreen, type SignInHost, type SignInScreenProps } from './SignInScreen';
export { providerErrorMessage, resendErrorMessage, signInErrorMessage, signUpErrorMessage } from './error-messages';
