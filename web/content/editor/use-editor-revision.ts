import type { Editor } from '@tiptap/core';
import { useEffect, useReducer } from 'preact/hooks';

/** Draws the caller again after every selection change, document change, focus and blur of the editor. */
export function useEditorRevision(editor: Editor | null): number {
  const [revision, bump] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    if (editor === null) return undefined;
    const events = ['transaction', 'selectionUpdate', 'focus', 'blur'] as const;
    for (const name of events) editor.on(name, bump);
    return () => {
      for (const name of events) editor.off(name, bump);
    };
  }, [editor]);
  return revision;
}

/** Draws the caller again when anything scrolls or the window changes size, for bars that follow the document. */
export function useViewportChanges(active: boolean): void {
  const [, bump] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    if (!active) return undefined;
    window.addEventListener('scroll', bump, true);
    window.addEventListener('resize', bump);
    return () => {
      window.removeEventListener('scroll', bump, true);
      window.removeEventListener('resize', bump);
    };
  }, [active]);
}
