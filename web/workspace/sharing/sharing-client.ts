import type {
  CreatedPublicShare,
  CreatePublicShareInput,
  DecryptedPendingShare,
  PendingShare,
  PublicShareRecord,
  ShareEntry,
  SharePermission,
  ShareResult,
} from '../../client';

/** What the sharing dialogs use of the service client. */
export interface SharingClient {
  readonly shares: {
    listShares(nodeId: string): Promise<ShareEntry[]>;
    shareNode(nodeId: string, username: string, permission: SharePermission): Promise<ShareResult>;
    revokeShare(shareId: string): Promise<void>;
    getPendingShares(): Promise<PendingShare[]>;
    decryptPendingShare(pending: PendingShare): Promise<DecryptedPendingShare>;
    acceptShare(shareId: string): Promise<void>;
    declineShare(shareId: string): Promise<void>;
  };
  readonly publicShares: {
    listPublicShares(): Promise<PublicShareRecord[]>;
    createPublicShare(input: CreatePublicShareInput): Promise<CreatedPublicShare>;
    revokePublicShare(publicShareId: string): Promise<void>;
  };
  getConfig(): { readonly publicOrigin?: string };
}

/** The shell's services the share dialog uses; injected so tests see what was copied and opened. */
export interface LinkServices {
  copyToClipboard(text: string): Promise<boolean>;
  openExternalUrl(url: string): Promise<void>;
}
