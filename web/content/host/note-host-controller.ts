// The note editor host's effects: loading the open note from the offline repository, saving it, the leave
// question, the draft saved at quit and lock, following changes made elsewhere and resolving conflicts. Ports
// are plain functions over the repository and the service client, so tests run it on a real vault.
import { isAPIError, isJsonObject } from '../../client';
import { createStore, type Store } from '../../state';
import { editorForNodeType, isFolder, type NoteEditorKind, readNoteText } from '../formats/node-formats';
import type { PrintModel } from '../print/print-note';
import type { TodoEditorHandle } from '../todo/todo-editor-controller';
import {
  bodyChanged,
  currentBody,
  effectiveTitle,
  IDLE_HOST_STATE,
  type NoteHostEvent,
  type NoteHostState,
  reduceNoteHost,
  titleChanged,
} from './note-host-state';

/** The node record the host reads and writes. */
export interface HostNode {
  readonly nodeId: string;
  readonly label: string;
  readonly metadata: Readonly<Record<string, unknown>>;
  readonly content?: unknown;
  readonly contentVersion?: number;
  readonly cachedLatestVersion?: number;
}

export type HostProgress =
  { readonly phase: 'loading'; readonly loaded: number; readonly total: number } | { readonly phase: 'decrypting' };

/** What the host uses of the offline repository. */
export interface HostRepository {
  getNode(
    nodeId: string,
    options?: {
      preferNetwork?: boolean;
      onProgress?: (progress: HostProgress) => void;
      /** The fetched node before the vault has kept it; the answer follows once it is kept. */
      onFetched?: (node: HostNode) => void;
    },
  ): Promise<HostNode>;
  update(
    nodeId: string,
    patch: { label?: string; content?: unknown; metadata?: Record<string, unknown>; expectedVersion?: number },
  ): Promise<unknown>;
  resolveConflictKeepMine(nodeId: string): Promise<unknown>;
  resolveConflictTakeServer(nodeId: string, makeCopy: boolean): Promise<unknown>;
  listCachedAttachments(nodeId: string): Promise<readonly unknown[]>;
}

/** What the host uses of the rich-text editor. */
export interface RichEditorPort {
  getHTML(): string;
  /** Hands on, through `changeBody`, the stored HTML of edits the editor has not reported yet. */
  flush(): void;
  setContent(html: string): void;
  /** The document's plain text, for the character count. */
  getText(): string;
}

/** The workspace's view of the open note, read afresh at each step. */
export interface HostContext {
  readonly node: { readonly id: string; readonly name: string; readonly kind?: string } | null;
  readonly signedIn: boolean;
  readonly conflict: boolean;
  readonly pendingSync: boolean;
  readonly editable: boolean;
}

export interface NoteHostPorts {
  readonly repository: HostRepository;
  readonly listServiceAttachments: (nodeId: string) => Promise<readonly unknown[]>;
  readonly context: () => HostContext;
  readonly onVaultChanged: () => void;
  readonly onLabelChanged: (nodeId: string, label: string) => void;
  readonly translate: (key: string, values?: Record<string, unknown>) => string;
}

export type LeaveAnswer = 'save' | 'discard' | 'cancel';

export interface NoteHostController {
  readonly store: Store<NoteHostState, NoteHostEvent>;
  open(node: HostContext['node']): Promise<void>;
  reloadNote(): void;
  save(): Promise<boolean>;
  saveFromMenu(): void;
  tryLeave(): Promise<boolean>;
  answerLeave(answer: LeaveAnswer): void;
  commitDraft(): Promise<void>;
  isDirtyForMenu(): boolean;
  getPrintModel(): PrintModel | null;
  /** Whether `getPrintModel` has a model, without writing the note out (the menu asks often). */
  canPrintForMenu(): boolean;
  checkChangedElsewhere(): Promise<void>;
  resolveConflict(side: 'mine' | 'server'): Promise<void>;
  setTitle(title: string): void;
  resetTitle(): void;
  nodeRenamed(name: string): void;
  changeBody(text: string): void;
  /** The rich-text editor's document changed; its stored HTML follows through `changeBody` when typing pauses. */
  richBodyEdited(): void;
  richEditorReady(editor: RichEditorPort | null): void;
  setTodoEditor(handle: TodoEditorHandle | null): void;
  hideChangedElsewhere(): void;
}

function messageOf(error: unknown): string | null {
  if (error instanceof Error && error.message !== '') return error.message;
  return typeof error === 'string' && error !== '' ? error : null;
}

/** Why a save failed, as the user reads it; a full disk is named, since freeing space is what helps. */
function saveFailureText(error: unknown, t: (key: string) => string): string {
  const message = messageOf(error);
  if (message === 'DISK_FULL') return t('note.saveDiskFull');
  return message ?? t('note.saveFailed');
}

function isVersionConflict(error: unknown): boolean {
  return isAPIError(error) && (error.statusCode === 409 || error.code === 'VERSION_CONFLICT');
}

/**
 * The content a save writes. Notes of a type the host does not know open in the plain-text editor; their record
 * may hold fields other clients wrote, which are kept: only the text and the encryption flag are replaced.
 */
export function contentToWrite(type: unknown, loaded: unknown, text: string): Record<string, unknown> {
  const known = type === 'rich_text' || type === 'note' || type === 'plain_text';
  const kept = !known && isJsonObject(loaded) ? loaded : {};
  return { ...kept, text, encrypted: true };
}

export function createNoteHostController(ports: NoteHostPorts): NoteHostController {
  const { repository, translate: t } = ports;
  const store = createStore(reduceNoteHost, IDLE_HOST_STATE);
  const state = () => store.getSnapshot();
  const apply = (event: NoteHostEvent) => store.apply(event);
  const untitled = () => t('editor:noteEditor.untitled');

  let rich: RichEditorPort | null = null;
  let todo: TodoEditorHandle | null = null;
  let loadedType: unknown = undefined;
  // The version the editor's text was loaded from, and whether another version has been stored since: a save
  // over that other version then names the loaded one, so the service reports a conflict instead of the save
  // silently replacing what the other device wrote.
  let loadedVersion: number | undefined = undefined;
  let changedSinceLoad = false;
  let leaveAnswer: ((answer: LeaveAnswer) => void) | null = null;
  let openNode: HostContext['node'] = null;

  const editorKind = (): NoteEditorKind | null => {
    const load = state().load;
    return load.phase === 'ready' ? load.editor : null;
  };
  const editable = () => state().load.phase === 'ready' && ports.context().editable;
  const dirty = () => {
    const s = state();
    return editable() && (titleChanged(s, untitled()) || bodyChanged(s));
  };
  // Every step that reads or writes the body takes the editor's latest edits first: the rich-text editor hands its
  // stored HTML on only when typing pauses.
  const takeLatestBody = () => rich?.flush();
  // A step that waited is still about the note it started for.
  const stillCurrent = (serial: number) => state().loadSerial === serial;

  function answerPendingLeave(answer: LeaveAnswer) {
    const resolve = leaveAnswer;
    leaveAnswer = null;
    apply({ type: 'leave-prompt', open: false });
    resolve?.(answer);
  }

  type ReadOptions = { onProgress?: (progress: HostProgress) => void; onFetched?: (node: HostNode) => void };

  async function readNode(nodeId: string, options: ReadOptions = {}): Promise<HostNode> {
    const first = await repository.getNode(nodeId, options);
    if (first.cachedLatestVersion === undefined || !ports.context().signedIn) return first;
    try {
      return await repository.getNode(nodeId, { preferNetwork: true, ...options });
    } catch {
      return first;
    }
  }

  async function countAttachments(nodeId: string, serial: number) {
    try {
      const list = ports.context().signedIn
        ? await ports.listServiceAttachments(nodeId)
        : await repository.listCachedAttachments(nodeId);
      if (stillCurrent(serial)) apply({ type: 'attachments', count: list.length });
    } catch {
      if (stillCurrent(serial)) apply({ type: 'attachments', count: 0 });
    }
  }

  /** Whether two reads of a note would show the same thing. */
  function sameNote(a: HostNode, b: HostNode): boolean {
    return (
      a.contentVersion === b.contentVersion &&
      a.cachedLatestVersion === b.cachedLatestVersion &&
      isFolder(a.metadata) === isFolder(b.metadata) &&
      a.metadata['type'] === b.metadata['type'] &&
      JSON.stringify(a.content) === JSON.stringify(b.content)
    );
  }

  function show(found: HostNode, nodeId: string, serial: number) {
    if (isFolder(found.metadata)) {
      apply({ type: 'cleared' });
      return;
    }
    loadedType = found.metadata['type'];
    loadedVersion = found.contentVersion;
    changedSinceLoad = false;
    const editor = editorForNodeType(loadedType);
    apply({ type: 'loaded', text: readNoteText(found.content), content: found.content, editor });
    if (editor === 'rich_text') void countAttachments(nodeId, serial);
  }

  async function open(node: HostContext['node']): Promise<void> {
    answerPendingLeave('cancel');
    // Nothing of the editor being left may arrive late, over the next note.
    takeLatestBody();
    rich = null;
    openNode = node;
    if (node === null || node.kind === 'folder') {
      apply({ type: 'cleared' });
      return;
    }
    apply({ type: 'opening', nodeId: node.id, title: node.name });
    let serial = state().loadSerial;
    // A note fetched from the service shows as soon as it is decrypted; the vault keeps it meanwhile.
    let shown: HostNode | null = null;
    const edited = () => {
      takeLatestBody();
      return dirty();
    };
    try {
      const found = await readNode(node.id, {
        onProgress: (progress) => {
          if (!stillCurrent(serial)) return;
          if (progress.phase === 'decrypting') apply({ type: 'decrypting' });
          else apply({ type: 'progress', loaded: progress.loaded, total: progress.total });
        },
        onFetched: (fetched) => {
          if (!stillCurrent(serial) || shown !== null) return;
          shown = fetched;
          show(fetched, node.id, serial);
        },
      });
      if (!stillCurrent(serial)) return;
      if (shown !== null && sameNote(shown, found)) return;
      if (shown !== null && edited()) {
        // The vault holds another version than the one being edited: a save names the shown one, so the service
        // reports a conflict instead of the edit silently replacing it.
        changedSinceLoad = true;
        return;
      }
      if (shown !== null) {
        // The editors are made anew for what the vault kept.
        apply({ type: 'opening', nodeId: node.id, title: node.name });
        serial = state().loadSerial;
      }
      show(found, node.id, serial);
    } catch (error: unknown) {
      if (!stillCurrent(serial)) return;
      // The edits made to the shown note stay in the editor; its save keeps it through the repository.
      if (shown !== null && edited()) return;
      apply({ type: 'load-failed', message: messageOf(error) ?? t('note.openFailed') });
    }
  }

  function reloadNote() {
    void open(openNode);
  }

  async function save(): Promise<boolean> {
    takeLatestBody();
    const start = state();
    const nodeId = start.nodeId;
    if (nodeId === null || start.load.phase !== 'ready') return false;
    const serial = start.loadSerial;
    const label = effectiveTitle(start.title, untitled());
    const labelChanged = label !== start.savedTitle;
    const contentChanged = bodyChanged(start);
    const body = currentBody(start);
    if (!labelChanged && !contentChanged) {
      apply({ type: 'saved', text: null, label: null, titleAtStart: start.title, untitled: untitled() });
      return true;
    }
    apply({ type: 'saving' });
    try {
      await repository.update(nodeId, {
        ...(labelChanged ? { label } : {}),
        ...(contentChanged ? { content: contentToWrite(loadedType, start.load.content, body) } : {}),
        ...(changedSinceLoad && loadedVersion !== undefined ? { expectedVersion: loadedVersion } : {}),
      });
    } catch (error: unknown) {
      if (stillCurrent(serial)) {
        const conflict = isVersionConflict(error);
        apply({
          type: 'save-failed',
          conflict,
          message: conflict ? t('note.saveConflict') : saveFailureText(error, t),
        });
      }
      return false;
    }
    ports.onVaultChanged();
    if (!stillCurrent(serial)) return false;
    apply({
      type: 'saved',
      text: contentChanged ? body : null,
      label: labelChanged ? label : null,
      titleAtStart: start.title,
      untitled: untitled(),
    });
    if (labelChanged) ports.onLabelChanged(nodeId, label);
    return true;
  }

  // A to-do list writes what it holds before the note is left; a failed write keeps the user on the list.
  async function flushTodo(): Promise<boolean> {
    if (editorKind() !== 'todo' || todo === null) return true;
    try {
      await todo.flushOrThrow();
      return true;
    } catch (error: unknown) {
      apply({ type: 'save-failed', conflict: false, message: saveFailureText(error, t) });
      return false;
    }
  }

  async function tryLeave(): Promise<boolean> {
    takeLatestBody();
    const flushed = await flushTodo();
    if (flushed && !dirty()) return true;
    if (leaveAnswer !== null) return false;
    const serial = state().loadSerial;
    const answer = await new Promise<LeaveAnswer>((resolve) => {
      leaveAnswer = resolve;
      apply({ type: 'leave-prompt', open: true });
    });
    if (answer === 'cancel' || !stillCurrent(serial)) return false;
    if (answer === 'discard') {
      apply({ type: 'discarded' });
      rich?.setContent(state().savedText);
      return true;
    }
    return (await flushTodo()) && (await save());
  }

  const controller: NoteHostController = {
    store,
    open,
    reloadNote,
    save,
    saveFromMenu() {
      takeLatestBody();
      if (dirty() || state().save === 'error') void save();
    },
    tryLeave,
    answerLeave: answerPendingLeave,
    async commitDraft() {
      takeLatestBody();
      if (editorKind() === 'todo' && todo !== null) await todo.flushOrThrow();
      if (!dirty()) return;
      if (!(await save())) throw new Error(t('note.draftSaveFailed'));
    },
    isDirtyForMenu: dirty,
    getPrintModel() {
      takeLatestBody();
      const s = state();
      if (s.load.phase !== 'ready') return null;
      const title = effectiveTitle(s.title, untitled());
      switch (s.load.editor) {
        case 'gallery':
          return null;
        case 'todo':
          return todo === null ? null : { title, bodyHtml: todo.getPrintBodyHtml(), kind: 'plain' };
        case 'rich_text':
          return { title, bodyHtml: s.pendingText ?? rich?.getHTML() ?? s.savedText, kind: 'rich' };
        case 'plain_text':
          return { title, bodyHtml: s.plainText, kind: 'plain' };
      }
    },
    canPrintForMenu() {
      const editor = editorKind();
      return editor !== null && editor !== 'gallery' && (editor !== 'todo' || todo !== null);
    },
    async checkChangedElsewhere() {
      const s = state();
      const context = ports.context();
      if (s.nodeId === null || s.load.phase !== 'ready' || context.pendingSync || context.conflict) return;
      if (s.load.editor !== 'rich_text' && s.load.editor !== 'plain_text') return;
      const serial = s.loadSerial;
      let found: HostNode;
      try {
        found = await readNode(s.nodeId);
      } catch {
        return;
      }
      if (!stillCurrent(serial) || readNoteText(found.content) === state().knownStoredText) return;
      takeLatestBody();
      if (dirty()) {
        changedSinceLoad = true;
        if (!ports.context().conflict) apply({ type: 'changed-elsewhere', shown: true });
      } else reloadNote();
    },
    async resolveConflict(side) {
      takeLatestBody();
      const nodeId = state().nodeId;
      if (nodeId === null || state().resolving || dirty()) return;
      const serial = state().loadSerial;
      apply({ type: 'resolving', running: true, error: null });
      try {
        if (side === 'mine') await repository.resolveConflictKeepMine(nodeId);
        else await repository.resolveConflictTakeServer(nodeId, true);
      } catch (error: unknown) {
        if (stillCurrent(serial))
          apply({ type: 'resolving', running: false, error: messageOf(error) ?? t('note.resolveFailed') });
        return;
      }
      ports.onVaultChanged();
      if (!stillCurrent(serial)) return;
      apply({ type: 'resolving', running: false });
      reloadNote();
    },
    setTitle: (title) => apply({ type: 'title', title, untitled: untitled() }),
    resetTitle: () => apply({ type: 'title-reset', untitled: untitled() }),
    nodeRenamed: (name) => apply({ type: 'renamed', name, untitled: untitled() }),
    changeBody(text) {
      if (editorKind() === 'rich_text')
        apply({ type: 'body', text, characters: rich?.getText().length ?? 0, untitled: untitled() });
      else apply({ type: 'body', text, untitled: untitled() });
    },
    richBodyEdited() {
      if (editorKind() === 'rich_text') apply({ type: 'body-edited', untitled: untitled() });
    },
    richEditorReady(editor) {
      rich = editor;
      if (editor === null) return;
      const html = editor.getHTML();
      if (editable()) apply({ type: 'rich-ready', html, characters: editor.getText().length, untitled: untitled() });
      else apply({ type: 'body', text: state().savedText, characters: editor.getText().length, untitled: untitled() });
    },
    setTodoEditor(handle) {
      todo = handle;
    },
    hideChangedElsewhere: () => apply({ type: 'changed-elsewhere', shown: false }),
  };
  return controller;
}
