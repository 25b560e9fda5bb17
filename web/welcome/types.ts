// The shapes the welcome tree's modules share.

import type { NodeMetadata } from '../client';

export type WelcomeVersion = 'v1' | 'v2';
export type WelcomeLocale = 'en' | 'de' | 'fr' | 'es';
export type Progress = (line: string) => void;
type Settings = Readonly<Record<string, unknown>>;

export interface WelcomeNode {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId?: string;
  readonly metadata: NodeMetadata;
}

export interface WelcomeNodeInput {
  readonly label: string;
  readonly metadata: NodeMetadata;
  readonly content?: unknown;
  readonly parentNodeId?: string | null;
}

export interface WelcomeFile {
  readonly name: string;
  readonly type: string;
  readonly data: Blob;
}

/** What seeding needs of the service client, and the program's own files. */
export interface WelcomeClient {
  readonly nodes: {
    getTree(): Promise<readonly WelcomeNode[]>;
    create(input: WelcomeNodeInput): Promise<{ readonly nodeId: string }>;
    update(nodeId: string, changes: { content: unknown }): Promise<unknown>;
  };
  readonly attachments: {
    uploadAttachment(nodeId: string, file: WelcomeFile): Promise<{ readonly attachmentId: string }>;
  };
  readonly auth: { updateSettings(settings: Settings): Promise<void> };
  readonly session: {
    getSession(): { readonly userId: string; readonly loginCount: number; readonly settings: Settings } | null;
  };
  /** The service's public configuration. */
  publicConfig(): Promise<Readonly<Record<string, unknown>>>;
  /** Reads one of the application's own files. */
  loadAsset(url: string): Promise<{ readonly ok: boolean; readonly status: number; blob(): Promise<Blob> }>;
  /** Where a photo that could not be added is reported. */
  warn?(message: string, error: unknown): void;
}

export interface SeedInput {
  readonly userId: string;
  readonly loginCount: number;
  readonly settings: Settings;
  readonly locale?: string | null;
}

/** The note schema of each node type the welcome tree makes. */
export const WELCOME_SCHEMAS = {
  rich_text: 'qm.richtext.v3',
  plain_text: 'qm.plaintext.v1',
  gallery: 'qm.gallery.v1',
  folder: 'qm.folder.v1',
} as const;
