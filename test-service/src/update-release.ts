// The release the service offers to the desktop's self-update: a manifest and a gzipped tar archive,
// both signed in minisign's format with an Ed25519 key pair made at each start. Only the public key
// leaves the process (as the Base64 of a minisign public-key file, the form the build's update key
// takes). Signatures are the prehashed kind ("ED": Ed25519 over BLAKE2b-512 of the file) with a
// trusted comment that binds the archive to its version and platform.

import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { gzipSync } from 'node:zlib';

export const updatePlatform = 'linux-x86_64';
export const defaultReleaseVersion = '0.9.2';

/** How the next downloads misbehave, for tests of the updater's refusals. */
export type ReleaseFault = 'none' | 'bad-signature' | 'cut-body' | 'unreadable-manifest' | 'slow-body';

export interface ReleaseSettings {
  version: string;
  notes: string;
  archive: Buffer;
  fault: ReleaseFault;
}

export interface UpdateSigner {
  /** Base64 of the public-key file ("untrusted comment: ..." and the key line), 152 characters. */
  readonly publicKeyBase64: string;
  /** The minisign signature file of `data` with the given trusted comment. */
  signatureFile(data: Buffer, trustedComment: string): string;
}

export function createUpdateSigner(): UpdateSigner {
  const { privateKey, publicKey } = generateKeyPairSync('ed25519');
  const keyId = randomBytes(8);
  const rawPublic = Buffer.from(publicKey.export({ format: 'jwk' }).x ?? '', 'base64url');
  // minisign prints the key id as the little-endian number its eight bytes make.
  const keyIdText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const publicKeyFile =
    `untrusted comment: minisign public key ${keyIdText}\n` +
    `${Buffer.concat([Buffer.from('Ed'), keyId, rawPublic]).toString('base64')}\n`;
  return {
    publicKeyBase64: Buffer.from(publicKeyFile, 'utf8').toString('base64'),
    signatureFile: (data, trustedComment) => signatureFile(privateKey, keyId, keyIdText, data, trustedComment),
  };
}

function signatureFile(
  privateKey: KeyObject,
  keyId: Buffer,
  keyIdText: string,
  data: Buffer,
  trustedComment: string,
): string {
  const digest = createHash('blake2b512').update(data).digest();
  const signature = sign(null, digest, privateKey);
  const globalSignature = sign(null, Buffer.concat([signature, Buffer.from(trustedComment, 'utf8')]), privateKey);
  return (
    `untrusted comment: signature from the stand-in service's update key ${keyIdText}\n` +
    `${Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64')}\n` +
    `trusted comment: ${trustedComment}\n` +
    `${globalSignature.toString('base64')}\n`
  );
}

export function archiveTrustedComment(version: string): string {
  return `quillmark-update version=${version} platform=${updatePlatform}`;
}

export function manifestTrustedComment(version: string): string {
  return `quillmark-update-manifest version=${version} platform=${updatePlatform}`;
}

export function archiveName(version: string): string {
  return `quillmark-${version}-${updatePlatform}.tar.gz`;
}

/** Spoils a signature file by flipping one bit of its file signature, keeping its form intact. */
export function spoilSignature(file: string): string {
  const lines = file.split('\n');
  const raw = Buffer.from(lines[1] ?? '', 'base64');
  raw[raw.length - 1] = (raw[raw.length - 1] ?? 0) ^ 0x01;
  lines[1] = raw.toString('base64');
  return lines.join('\n');
}

function tarHeader(name: string, size: number, mode: number): Buffer {
  const header = Buffer.alloc(512, 0);
  const field = (offset: number, length: number, value: string) => header.write(value, offset, length, 'ascii');
  const octal = (value: number, length: number) => value.toString(8).padStart(length - 1, '0') + '\0';
  field(0, 100, name);
  field(100, 8, octal(mode, 8));
  field(108, 8, octal(0, 8));
  field(116, 8, octal(0, 8));
  field(124, 12, octal(size, 12));
  field(136, 12, octal(0, 12));
  field(148, 8, '        ');
  field(156, 1, '0');
  field(257, 6, 'ustar\0');
  field(263, 2, '00');
  let sum = 0;
  for (const byte of header) sum += byte;
  field(148, 8, `${sum.toString(8).padStart(6, '0')}\0 `);
  return header;
}

/** A gzipped ustar archive of regular files (name, content, mode). */
export function tarGz(files: ReadonlyArray<{ name: string; content: Buffer; mode?: number }>): Buffer {
  const parts: Buffer[] = [];
  for (const file of files) {
    parts.push(tarHeader(file.name, file.content.length, file.mode ?? 0o644), file.content);
    const padding = (512 - (file.content.length % 512)) % 512;
    parts.push(Buffer.alloc(padding, 0));
  }
  parts.push(Buffer.alloc(1024, 0));
  return gzipSync(Buffer.concat(parts));
}

export function defaultRelease(): ReleaseSettings {
  const version = defaultReleaseVersion;
  return {
    version,
    notes: 'Fixes and improvements.',
    archive: tarGz([{ name: `${version}/VERSION`, content: Buffer.from(`${version}\n`) }]),
    fault: 'none',
  };
}
