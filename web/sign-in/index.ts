// The sign-in screens.
export { SignInScreen, type SignInScreenProps } from './SignInScreen';
