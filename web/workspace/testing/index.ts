export { fakeWorkspaceRepository } from './fake-repository';
