// The content pane's editor comes in a chunk of its own (the rich-text engine and its extensions are most of the
// page's script), loaded when a note is first opened or when the workspace asks for it ahead of time. Until then
// the pane shows what needs no editor: the empty state with no note open, a spinner while the chunk loads.
//
// A module graph is evaluated whole in the task in which its last chunk arrives, so the editor loaded in one import
// parses and runs half a megabyte of script in one task. Ahead of time it is loaded in steps instead: its libraries
// one at a time, in the order they build on each other, each in a task of its own, then the editor, which finds
// them evaluated already.

import type { ComponentType } from 'preact';
import { forwardRef } from 'preact/compat';
import { useEffect, useState } from 'preact/hooks';

import { useTranslator } from '../../i18n';
import { ProgressIndicator, WarningIcon } from '../../ui';
import type { NoteEditorHostHandle, NoteEditorHostProps } from './NoteEditorHost';
import { NoteEmptyState } from './NoteEmptyState';
import './note-host.css';

// Between two steps of a prefetch, long enough for a frame and the timers then due to run.
const STEP_PAUSE_MS = 20;

type EditorComponent = ComponentType<NoteEditorHostProps & { ref?: unknown }>;

export interface NoteEditorModule {
  readonly NoteEditorHost: EditorComponent;
}

export interface LazyNoteEditor {
  /** The content pane; its handle is null until the editor has loaded. */
  readonly NoteEditorHost: ReturnType<typeof forwardRef<NoteEditorHostHandle, NoteEditorHostProps>>;
  /** Starts loading the editor, so that the first opened note does not wait for it; a failure waits for a use. */
  prefetch(): void;
}

/** Loads one of the editor's libraries (evaluates its module); what it exports is not used here. */
export type LibraryLoad = () => Promise<unknown>;

export function createLazyNoteEditor(
  load: () => Promise<NoteEditorModule>,
  libraries: readonly LibraryLoad[] = [],
): LazyNoteEditor {
  let loaded: NoteEditorModule | null = null;
  let pending: Promise<NoteEditorModule> | null = null;
  let prefetching = false;
  // One load at a time; a failed one is forgotten, so that the next use (the user's retry) loads again.
  const start = (): Promise<NoteEditorModule> => {
    pending ??= load().then(
      (module) => (loaded = module),
      (error: unknown) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  const NoteEditorHost = forwardRef<NoteEditorHostHandle, NoteEditorHostProps>(function LazyNoteEditorHost(props, ref) {
    const { t } = useTranslator();
    const [module, setModule] = useState(loaded);
    const [failed, setFailed] = useState(false);
    const wanted = props.node !== null;
    useEffect(() => {
      if (module !== null || failed || !wanted) return;
      let current = true;
      start().then(
        (done) => current && setModule(done),
        (error: unknown) => {
          console.error('The editor did not load:', error);
          if (current) setFailed(true);
        },
      );
      return () => void (current = false);
    }, [module, failed, wanted]);

    // A prefetch may have finished while the pane waited with no note open.
    const ready = module ?? loaded;
    if (ready !== null) {
      const Editor = ready.NoteEditorHost;
      return <Editor ref={ref} {...props} />;
    }
    if (!wanted) return <NoteEmptyState />;
    if (failed)
      return (
        <section class="note-host">
          <div class="note-host-failure" role="alert">
            <WarningIcon size={22} aria-hidden="true" />
            <h3>{t('note.editorFailedTitle')}</h3>
            <p>{t('note.editorFailed')}</p>
            <button type="button" class="btn-secondary" onClick={() => setFailed(false)}>
              {t('note.retry')}
            </button>
          </div>
        </section>
      );
    return (
      <section class="note-host" aria-busy="true">
        <div class="note-host-progress">
          <ProgressIndicator label={t('note.editorLoading')} detail="" />
        </div>
      </section>
    );
  });

  // Each library waits for the one before and a pause; a library that fails to load is left to the
  // editor's own load, which reports it. A use meanwhile loads the editor at once, in one step.
  const prefetchInSteps = async (): Promise<void> => {
    for (const library of libraries) {
      if (pending !== null) return;
      await library().catch(() => undefined);
      await pause(STEP_PAUSE_MS);
    }
    await start();
  };

  return {
    NoteEditorHost,
    prefetch: () => {
      if (prefetching || loaded !== null) return;
      prefetching = true;
      prefetchInSteps()
        .catch(() => undefined)
        .finally(() => (prefetching = false));
    },
  };
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// End-to-end tests hold the editor's load (or fail it) to see the pane meanwhile: only the automation object of a
// page driven by WebDriver sets a gate.
let loadGate: (() => Promise<void>) | null = null;
let loadBegun = false;

// The largest of the editor's libraries, each after those it imports; the rest (the smaller extensions and the
// editor's own modules) come with the editor.
const EDITOR_LIBRARIES: readonly LibraryLoad[] = [
  () => import('@tiptap/pm/model'),
  () => import('@tiptap/pm/transform'),
  () => import('@tiptap/pm/state'),
  () => import('@tiptap/pm/view'),
  () => import('@tiptap/pm/tables'),
  () => import('@tiptap/core'),
  () => import('@tiptap/extension-list'),
  () => import('@tiptap/extension-link'),
];

const noteEditor = createLazyNoteEditor(async () => {
  loadBegun = true;
  await loadGate?.();
  return import('./NoteEditorHost');
}, EDITOR_LIBRARIES);

/**
 * Makes every later load of the editor wait for `gate` (a rejection fails the load); null lifts it. Answers whether
 * no load had begun before, that is whether the gate holds the page's first load.
 */
export function gateNoteEditorLoad(gate: (() => Promise<void>) | null): boolean {
  loadGate = gate;
  return !loadBegun;
}

export const LazyNoteEditorHost = noteEditor.NoteEditorHost;
export const prefetchNoteEditor = noteEditor.prefetch;
