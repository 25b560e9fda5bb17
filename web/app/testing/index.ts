export { fakeClient, fakeShell, fakeVaultSession } from './fakes';
