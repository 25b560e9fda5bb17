// The workspace's effects on the world around it: reloads, the auto-lock and the quit's save, the menu bar's items
// and actions, note links, the share counts and Ctrl+F. Each follows the state it depends on.

import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';

import type { NoteEditorHostHandle, PrintModel } from '../content';
import { VIEW_MENU_ITEMS, viewMenuEnabled } from './sidebar-list';
import { type EditorHostHandle, startSavePrintPoll, type WorkspaceController } from './workspace-controller';
import type { WorkspaceState } from './workspace-state';

export const RELOAD_INTERVAL_MS = 3000;
const MENU_ITEMS = ['lock', 'signout', 'new_note', 'new_folder'] as const;

/** What the effects read of the view's props; the ref holds the newest for callbacks that outlive a render. */
export interface WorkspaceEffectProps {
  readonly sync: string | undefined;
  readonly reloadIntervalMs?: number;
  readonly host?: () => EditorHostHandle | null;
  readonly shell?: {
    subscribeMenuActions(handler: (id: string) => void): Promise<() => void>;
    setMenuEnabled(id: string, enabled: boolean): Promise<void>;
    onNoteLink?(handler: (nodeId: string) => void): () => void;
    startAutoLock?(lock: () => void): { dispose(): void };
    registerQuitSaver?(save: () => Promise<void>): () => void;
    printNote?(model: PrintModel): Promise<void>;
  };
}

function isEditableTarget(target: EventTarget | null, search: HTMLElement | null): boolean {
  if (!(target instanceof HTMLElement) || target === search) return false;
  return target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'INPUT';
}

export function useWorkspaceEffects(
  controller: WorkspaceController,
  state: WorkspaceState,
  props: WorkspaceEffectProps,
  propsRef: RefObject<WorkspaceEffectProps>,
  editorHost: RefObject<NoteEditorHostHandle | null>,
  searchField: RefObject<HTMLInputElement | null>,
): void {
  const host = () => propsRef.current?.host?.() ?? editorHost.current;
  // What the menu bar was last told, per item: a change of state sends only the items whose value changed, so
  // opening a note costs no round trips to the host for items that stay as they were.
  const menuSent = useMemo(() => new Map<string, boolean>(), [props.shell]);

  // Reloads: at mount, then at every change of the sync state and on a timer while the page is visible, those only
  // when the vault was written or the sign-in changed since. The read is asked for before the first frame is drawn
  // (it answers later anyway), not a frame after it, as an effect would.
  const reloadedBy = useRef<WorkspaceController | null>(null);
  useLayoutEffect(() => {
    if (reloadedBy.current === controller) {
      void controller.reloadIfChanged();
      return;
    }
    reloadedBy.current = controller;
    void controller.reload();
  }, [controller, props.sync]);
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') void controller.reloadIfChanged();
    }, props.reloadIntervalMs ?? RELOAD_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [controller]);

  // The auto-lock goes through the workspace's lock, so the open note is saved first; quitting waits for that save.
  useEffect(() => {
    const autoLock = props.shell?.startAutoLock?.(() => void controller.lock(false));
    const withdraw = props.shell?.registerQuitSaver?.(async () => {
      await host()?.commitDraft();
    });
    return () => {
      autoLock?.dispose();
      withdraw?.();
    };
  }, [controller, props.shell]);

  // "save" and "print" follow the open note's editor; the poll starts over when another item opens.
  const openId = state.openItem?.id ?? null;
  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    return startSavePrintPoll(
      host,
      (id, enabled) => shell.setMenuEnabled(id, enabled),
      shell.printNote !== undefined,
      undefined,
      menuSent,
    );
  }, [props.shell, openId]);

  // Share decorations and the pending count follow the sign-in.
  useEffect(() => {
    if (!state.signedIn) return;
    void controller.loadShareCounts();
    void controller.loadPendingShares();
  }, [controller, state.signedIn]);

  // Ctrl+F anywhere but in another text field.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.key.toLowerCase() !== 'f') return;
      if (isEditableTarget(event.target, searchField.current)) return;
      event.preventDefault();
      searchField.current?.focus();
      searchField.current?.select();
    };
    // The window is held so that a clean-up running after the page (or a test's document) went away has it.
    const target = window;
    target.addEventListener('keydown', onKey);
    return () => target.removeEventListener('keydown', onKey);
  }, []);

  // The menu bar: actions, the items this screen enables, and note links.
  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    let mounted = true;
    let stop: (() => void) | null = null;
    shell
      .subscribeMenuActions((id) => controller.menuAction(id))
      .then((unsubscribe) => (mounted ? (stop = unsubscribe) : unsubscribe()))
      .catch((error: unknown) => console.error('Could not listen for menu actions:', error));
    for (const id of MENU_ITEMS) void shell.setMenuEnabled(id, true).catch(() => undefined);
    const stopLinks = shell.onNoteLink?.((id) => void controller.openDeepLink(id));
    return () => {
      mounted = false;
      stop?.();
      stopLinks?.();
      for (const id of [...MENU_ITEMS, 'save', 'print']) {
        menuSent.delete(id);
        void shell.setMenuEnabled(id, false).catch(() => undefined);
      }
    };
  }, [controller, props.shell]);

  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    const enabled = viewMenuEnabled(state);
    for (const id of VIEW_MENU_ITEMS) {
      if (menuSent.get(id) === enabled[id]) continue;
      menuSent.set(id, enabled[id]);
      void shell.setMenuEnabled(id, enabled[id]).catch(() => undefined);
    }
  }, [props.shell, state.view, state.expandedIds.size, state.openItem, state.query, state.history.length]);
  useEffect(() => {
    const shell = props.shell;
    if (shell === undefined) return;
    return () => {
      for (const id of VIEW_MENU_ITEMS) {
        menuSent.delete(id);
        void shell.setMenuEnabled(id, false).catch(() => undefined);
      }
    };
  }, [props.shell]);
}
