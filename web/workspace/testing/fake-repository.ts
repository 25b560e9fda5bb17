import type { WorkspaceViewRepository } from '..';

// A repository for screens under test: the members a test gives, and every other one refusing when called, so a
// test that reaches further than it meant to fails with the member's name.

function refusing(member: string): () => Promise<never> {
  return () => Promise.reject(new Error(`${member} is not part of this test`));
}

const REFUSING: WorkspaceViewRepository = {
  getTreeNodes: refusing('getTreeNodes'),
  currentUserId: refusing('currentUserId'),
  listOutbox: refusing('listOutbox'),
  hasUnresolvedOutbox: refusing('hasUnresolvedOutbox'),
  create: refusing('create'),
  move: refusing('move'),
  update: refusing('update'),
  delete: refusing('delete'),
  reorderSiblings: refusing('reorderSiblings'),
  getNode: refusing('getNode'),
  resolveConflictKeepMine: refusing('resolveConflictKeepMine'),
  resolveConflictTakeServer: refusing('resolveConflictTakeServer'),
  listCachedAttachments: refusing('listCachedAttachments'),
  getCachedAttachment: refusing('getCachedAttachment'),
  putCachedAttachment: refusing('putCachedAttachment'),
  replaceCachedAttachmentMetadata: refusing('replaceCachedAttachmentMetadata'),
  deleteCachedAttachment: refusing('deleteCachedAttachment'),
  getGalleryThumbnails: refusing('getGalleryThumbnails'),
  putGalleryThumbnail: refusing('putGalleryThumbnail'),
  deleteGalleryThumbnail: refusing('deleteGalleryThumbnail'),
  ensureRemoteNode: refusing('ensureRemoteNode'),
};

export function fakeWorkspaceRepository(members: Partial<WorkspaceViewRepository>): WorkspaceViewRepository {
  return { ...REFUSING, ...members };
}
