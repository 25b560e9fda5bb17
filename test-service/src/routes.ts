// Every request the service answers under "/api". Literal paths come before paths with parameters
// because the first match wins.

import * as accounts from './api-accounts.js';
import * as attachments from './api-attachments.js';
import * as favorites from './api-favorites.js';
import * as nodes from './api-nodes.js';
import * as links from './api-public-shares.js';
import * as sessions from './api-sessions.js';
import * as support from './api-support.js';
import * as shares from './api-shares.js';
import * as webSignIn from './api-web-sign-in.js';
import type { Route } from './routing.js';

export const routes: readonly Route[] = [
  { method: 'GET', path: '/config', access: 'public', handle: sessions.getConfig },
  { method: 'GET', path: '/version', access: 'public', handle: sessions.getVersion },

  { method: 'GET', path: '/users/registration-challenge', access: 'public', handle: accounts.registrationChallenge },
  { method: 'POST', path: '/users', access: 'public', handle: accounts.register },
  { method: 'GET', path: '/users/suggest-username', access: 'public', handle: accounts.suggestUsername },
  { method: 'POST', path: '/users/resend-verification', access: 'public', handle: accounts.resendVerification },
  { method: 'GET', path: '/users/verify-email/:token', access: 'public', handle: accounts.verifyEmail },
  { method: 'POST', path: '/users/login', access: 'public', handle: accounts.login },
  { method: 'POST', path: '/users/logout', access: 'public', handle: sessions.logout },
  { method: 'POST', path: '/users/logout-all', access: 'session', handle: accounts.logoutAllOtherSessions },

  { method: 'GET', path: '/users/session', access: 'session', handle: sessions.getSession },
  { method: 'POST', path: '/users/session/refresh', access: 'public', handle: sessions.refreshSession },
  { method: 'POST', path: '/users/session/logout', access: 'public', handle: sessions.logout },

  { method: 'GET', path: '/users/me', access: 'session', handle: accounts.getMe },
  { method: 'PATCH', path: '/users/me', access: 'session', handle: accounts.updateMe },
  { method: 'DELETE', path: '/users/me', access: 'session', handle: accounts.deleteAccount },
  { method: 'GET', path: '/users/me/key-data', access: 'session', handle: accounts.keyData },
  { method: 'GET', path: '/users/me/settings', access: 'session', handle: accounts.getSettings },
  { method: 'PATCH', path: '/users/me/settings', access: 'session', handle: accounts.updateSettings },
  { method: 'PATCH', path: '/users/me/password', access: 'session', handle: accounts.changePassword },
  { method: 'GET', path: '/users/me/tree-state', access: 'session', handle: accounts.getTreeState },
  { method: 'PATCH', path: '/users/me/tree-state', access: 'session', handle: accounts.updateTreeState },

  { method: 'GET', path: '/users/:identifier/login-data', access: 'public', handle: accounts.loginData },
  { method: 'GET', path: '/users/:user/public-key', access: 'session', handle: accounts.getPublicKey },
  { method: 'GET', path: '/users/:user/profile-info', access: 'session', handle: accounts.getProfileInfo },

  { method: 'GET', path: '/oauth/browser/status', access: 'public', handle: webSignIn.getBrowserSignInStatus },
  { method: 'POST', path: '/oauth/browser/start', access: 'public', handle: webSignIn.startBrowserAuth },
  { method: 'POST', path: '/oauth/browser/exchange', access: 'public', handle: webSignIn.exchangeBrowserAuth },
  { method: 'POST', path: '/oauth/login', access: 'public', handle: webSignIn.oauthLogin },
  { method: 'POST', path: '/oauth/register', access: 'public', handle: webSignIn.oauthRegister },
  {
    method: 'POST',
    path: '/oauth/passphrase-verifier',
    access: 'public',
    handle: webSignIn.registerPassphraseVerifier,
  },
  { method: 'GET', path: '/oauth/methods', access: 'session', handle: webSignIn.getLoginMethods },
  { method: 'POST', path: '/oauth/methods/link', access: 'session', handle: webSignIn.linkIdentity },
  { method: 'POST', path: '/oauth/methods/enable-password', access: 'session', handle: webSignIn.enablePassword },

  { method: 'POST', path: '/nodes', access: 'session', handle: nodes.createNode },
  { method: 'POST', path: '/nodes/share/batch', access: 'session', handle: shares.postShareKeys },
  { method: 'GET', path: '/nodes/tree', access: 'session', handle: nodes.getTree },
  { method: 'GET', path: '/nodes/changes', access: 'session', handle: nodes.getChanges },
  { method: 'PATCH', path: '/nodes/reorder', access: 'session', handle: nodes.reorderSiblings },
  { method: 'GET', path: '/nodes/:id', access: 'session', handle: nodes.getNode },
  { method: 'PATCH', path: '/nodes/:id', access: 'session', handle: nodes.updateNode },
  { method: 'DELETE', path: '/nodes/:id', access: 'session', handle: nodes.deleteNode },
  { method: 'PATCH', path: '/nodes/:id/move', access: 'session', handle: nodes.moveNode },
  { method: 'GET', path: '/nodes/:id/keys', access: 'session', handle: nodes.getNodeKeys },
  { method: 'GET', path: '/nodes/:id/shared-ancestor', access: 'session', handle: nodes.getSharedAncestor },

  {
    method: 'POST',
    path: '/nodes/:id/attachments/upload',
    access: 'session',
    body: 'multipart',
    handle: attachments.uploadAttachment,
  },
  { method: 'GET', path: '/nodes/:id/attachments', access: 'session', handle: attachments.listAttachments },
  { method: 'GET', path: '/nodes/:id/attachments/:attachmentId', access: 'session', handle: attachments.getAttachment },
  {
    method: 'PATCH',
    path: '/nodes/:id/attachments/:attachmentId',
    access: 'session',
    handle: attachments.renameAttachment,
  },
  {
    method: 'DELETE',
    path: '/nodes/:id/attachments/:attachmentId',
    access: 'session',
    handle: attachments.deleteAttachment,
  },
  {
    method: 'GET',
    path: '/nodes/:id/attachments/:attachmentId/download',
    access: 'session',
    handle: attachments.downloadAttachment,
  },

  { method: 'GET', path: '/favorites', access: 'session', handle: favorites.getFavorites },
  { method: 'POST', path: '/favorites', access: 'session', handle: favorites.addFavorite },
  { method: 'DELETE', path: '/favorites/:id', access: 'session', handle: favorites.removeFavorite },
  { method: 'GET', path: '/recent', access: 'session', handle: favorites.getRecentNodes },
  { method: 'POST', path: '/recent', access: 'session', handle: favorites.trackNodeAccess },

  { method: 'POST', path: '/report-issue', access: 'session', handle: support.reportIssue },
  { method: 'GET', path: '/nodes/:id/shares', access: 'session', handle: shares.listNodeShares },

  { method: 'POST', path: '/shares', access: 'session', handle: shares.createShare },
  { method: 'GET', path: '/shares', access: 'session', handle: shares.listAllShares },
  { method: 'GET', path: '/shares/received', access: 'session', handle: shares.listReceivedShares },
  { method: 'GET', path: '/shares/pending', access: 'session', handle: shares.listPendingShares },
  { method: 'PATCH', path: '/shares/:id', access: 'session', handle: shares.updateShare },
  { method: 'GET', path: '/shares/:id/recipients', access: 'session', handle: shares.listShareRecipients },
  { method: 'POST', path: '/shares/:id/accept', access: 'session', handle: shares.acceptShare },
  { method: 'POST', path: '/shares/:id/decline', access: 'session', handle: shares.declineShare },
  { method: 'POST', path: '/shares/:id/leave', access: 'session', handle: shares.leaveShare },

  { method: 'POST', path: '/public-shares', access: 'session', handle: links.createPublicShare },
  { method: 'GET', path: '/public-shares', access: 'session', handle: links.listPublicShares },
  { method: 'PATCH', path: '/public-shares/:id', access: 'session', handle: links.updatePublicShare },
  { method: 'DELETE', path: '/public-shares/:id', access: 'session', handle: links.revokePublicShare },
  { method: 'GET', path: '/public-shares/:id/info', access: 'public', handle: links.getPublicShareInfo },
  { method: 'POST', path: '/public-shares/:id/access', access: 'public', handle: links.accessPublicShare },
  { method: 'GET', path: '/public-shares/:id/tree', access: 'public', handle: links.getPublicTree },
  { method: 'GET', path: '/public-shares/:id/nodes/:nodeId/keys', access: 'public', handle: links.getPublicNodeKeys },
  {
    method: 'GET',
    path: '/public-shares/:id/nodes/:nodeId/content',
    access: 'public',
    handle: links.getPublicNodeContent,
  },
  { method: 'PATCH', path: '/public-shares/:id/nodes/:nodeId', access: 'public', handle: links.updatePublicNode },
  {
    method: 'GET',
    path: '/public-shares/:id/nodes/:nodeId/attachments',
    access: 'public',
    handle: links.listPublicAttachments,
  },
  {
    method: 'GET',
    path: '/public-shares/:id/nodes/:nodeId/attachments/:attachmentId/download',
    access: 'public',
    handle: links.downloadPublicAttachment,
  },
];
