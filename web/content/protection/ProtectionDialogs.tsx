// The dialogs of extra protection: unlocking a protected node, and setting or removing a node's own password.
// Passwords are used exactly as typed (spaces included) and never leave these dialogs except into the verifier
// check and, when the user asks for it, the workspace's in-memory list of remembered passwords.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { type NodeMetadata, validateStoredMetadata } from '../../client';
import { useTranslator } from '../../i18n';
import { LockIcon, ModalDialog, UnlockIcon } from '../../ui';
import {
  findTreeNode,
  type ProtectionCrypto,
  type ProtectionRepository,
  verifyExtraProtection,
  withExtraProtection,
  withoutExtraProtection,
} from './extra-protection';
import './protection.css';

export interface ProtectionClient {
  readonly crypto: ProtectionCrypto;
}

export interface ProtectedNodeRef {
  readonly id: string;
  readonly name?: string;
  readonly extraProtected?: true;
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message !== '' ? error.message : null;
}

function PasswordField(props: {
  id: string;
  name: string;
  value: string;
  label: string;
  placeholder: string;
  fieldRef?: { current: HTMLInputElement | null };
  onInput: (value: string) => void;
}) {
  return (
    <label class="protection-field" for={props.id}>
      <span>{props.label}</span>
      <input
        ref={props.fieldRef}
        id={props.id}
        type="password"
        name={props.name}
        autocomplete="off"
        value={props.value}
        placeholder={props.placeholder}
        onInput={(event) => props.onInput(event.currentTarget.value)}
      />
    </label>
  );
}

export interface UnlockNodeDialogProps {
  readonly open: boolean;
  readonly node: ProtectedNodeRef | null;
  readonly client: ProtectionClient | null;
  readonly repository: Pick<ProtectionRepository, 'getTreeNodes'>;
  readonly onCancel: () => void;
  readonly onUnlock: (node: ProtectedNodeRef, remember: boolean, password?: string) => void;
}

export function UnlockNodeDialog({ open, node, client, repository, onCancel, onUnlock }: UnlockNodeDialogProps) {
  const { t } = useTranslator();
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  // Reset before the opened dialog is painted, so nothing typed into it is lost to a late reset.
  useLayoutEffect(() => {
    if (!open) return undefined;
    setPassword('');
    setRemember(true);
    setError(null);
    setBusy(false);
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, node?.id]);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy || password.trim() === '' || node === null) return;
    setBusy(true);
    setError(null);
    try {
      if (client === null) throw new Error(t('extraProtection.unlock.verificationFailed'));
      const record = await findTreeNode(repository, node.id, t('vault.errors.itemUnavailable'));
      if (!(await verifyExtraProtection(record.metadata, password, client.crypto))) {
        setError(t('extraProtection.unlock.incorrectPassword'));
        setBusy(false);
        return;
      }
      setBusy(false);
      if (remember) onUnlock(node, true, password);
      else onUnlock(node, false);
    } catch (failure: unknown) {
      setError(messageOf(failure) ?? t('extraProtection.unlock.verificationFailed'));
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      open={open}
      onClose={() => (busy ? undefined : onCancel())}
      labelledBy="unlock-node-title"
      role="dialog"
      containFocus
    >
      <form class="protection-dialog" onSubmit={(event) => void submit(event)}>
        <h2 id="unlock-node-title">
          <LockIcon size={16} aria-hidden="true" />
          {t('extraProtection.unlock.title')}
        </h2>
        <p>{t('extraProtection.unlock.description')}</p>
        <PasswordField
          id="unlock-node-password"
          name="node-passphrase"
          value={password}
          label={t('extraProtection.password')}
          placeholder={t('extraProtection.unlock.passwordPlaceholder')}
          fieldRef={field}
          onInput={setPassword}
        />
        <label class="protection-remember">
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.currentTarget.checked)} />
          {t('extraProtection.unlock.rememberForSession')}
        </label>
        {error !== null && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" disabled={busy} onClick={onCancel}>
            {t('dialogs.cancel')}
          </button>
          <button type="submit" class="btn-primary" disabled={busy || password.trim() === ''}>
            {busy ? t('extraProtection.unlock.verifying') : t('extraProtection.unlock.unlock')}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

export interface ExtraProtectionDialogProps {
  readonly open: boolean;
  readonly node: ProtectedNodeRef | null;
  readonly client: ProtectionClient | null;
  readonly repository: ProtectionRepository;
  readonly onCancel: () => void;
  /** The node's protection was set (true) or removed (false). */
  readonly onSuccess: (nodeId: string, isProtected: boolean) => void;
}

/**
 * Sets protection on an unprotected node; removes it from a protected one, which takes the node's password:
 * otherwise anyone at an unlocked workspace could lift the gate.
 */
export function ExtraProtectionDialog({
  open,
  node,
  client,
  repository,
  onCancel,
  onSuccess,
}: ExtraProtectionDialogProps) {
  const { t } = useTranslator();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const removing = node?.extraProtected === true;

  // Reset before the opened dialog is painted, so nothing typed into it is lost to a late reset.
  useLayoutEffect(() => {
    if (!open) return undefined;
    setPassword('');
    setConfirm('');
    setError(null);
    setBusy(false);
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, node?.id]);

  const run = async (
    work: (metadata: NodeMetadata, crypto: ProtectionCrypto) => Promise<NodeMetadata | null>,
    failed: string,
  ) => {
    if (node === null) return;
    setBusy(true);
    setError(null);
    try {
      if (client === null) throw new Error(failed);
      const { metadata: stored } = await findTreeNode(repository, node.id, t('vault.errors.itemUnavailable'));
      validateStoredMetadata(stored);
      const metadata = await work(stored, client.crypto);
      if (metadata === null) {
        setBusy(false);
        return;
      }
      await repository.update(node.id, { metadata: { ...metadata } });
      setBusy(false);
      onSuccess(node.id, !removing);
    } catch (failure: unknown) {
      setError(messageOf(failure) ?? failed);
      setBusy(false);
    }
  };

  const submit = (event: Event) => {
    event.preventDefault();
    if (busy) return;
    if (removing) {
      if (password.trim() === '') return;
      void run(async (metadata, crypto) => {
        if (await verifyExtraProtection(metadata, password, crypto)) return withoutExtraProtection(metadata);
        setError(t('extraProtection.unlock.incorrectPassword'));
        return null;
      }, t('extraProtection.removeFailed'));
      return;
    }
    if (password.trim() === '' || confirm.trim() === '') return;
    if (password !== confirm) {
      setError(t('extraProtection.passwordsMismatch'));
      return;
    }
    void run((metadata, crypto) => withExtraProtection(metadata, password, crypto), t('extraProtection.setFailed'));
  };

  const headingId = 'extra-protection-title';
  return (
    <ModalDialog
      open={open}
      onClose={() => (busy ? undefined : onCancel())}
      labelledBy={headingId}
      role="dialog"
      containFocus
    >
      <form class="protection-dialog" onSubmit={submit}>
        <h2 id={headingId}>
          {removing ? <UnlockIcon size={16} aria-hidden="true" /> : <LockIcon size={16} aria-hidden="true" />}
          {t(removing ? 'extraProtection.removeTitle' : 'extraProtection.setTitle')}
        </h2>
        <p>{t(removing ? 'extraProtection.removeDescription' : 'extraProtection.setDescription')}</p>
        <PasswordField
          id="extra-protection-password"
          name="node-passphrase"
          value={password}
          label={t('extraProtection.password')}
          placeholder={t(
            removing ? 'extraProtection.unlock.passwordPlaceholder' : 'extraProtection.passwordPlaceholder',
          )}
          fieldRef={field}
          onInput={setPassword}
        />
        {!removing && (
          <PasswordField
            id="extra-protection-confirm"
            name="node-passphrase-confirm"
            value={confirm}
            label={t('extraProtection.confirmPassword')}
            placeholder={t('extraProtection.confirmPassword')}
            onInput={setConfirm}
          />
        )}
        {error !== null && (
          <p class="form-error" role="alert">
            {error}
          </p>
        )}
        <div class="confirm-actions">
          <button type="button" class="btn-secondary" disabled={busy} onClick={onCancel}>
            {t('dialogs.cancel')}
          </button>
          {removing ? (
            <button type="submit" class="btn-danger" disabled={busy || password.trim() === ''}>
              {busy ? t('extraProtection.removing') : t('extraProtection.removeButton')}
            </button>
          ) : (
            <button
              type="submit"
              class="btn-primary"
              disabled={busy || password.trim() === '' || confirm.trim() === ''}
            >
              {busy ? t('extraProtection.setting') : t('extraProtection.setButton')}
            </button>
          )}
        </div>
      </form>
    </ModalDialog>
  );
}
