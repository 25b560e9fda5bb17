import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

import type { TodoEditor, TodoEditorState, TodoView } from './todo-editor-controller';
import type { TranslateText } from './todo-labels';

/** What every part of the list screen reads: the editor, its current state and rows, the texts, and focus moves. */
export interface TodoScreen {
  readonly editor: TodoEditor;
  readonly state: TodoEditorState;
  readonly view: TodoView;
  readonly t: TranslateText;
  readonly locale: string;
  readonly canEdit: boolean;
  /** Focuses a task's title (its button, or its field while edited), on the next frame when it is not drawn yet. */
  readonly focusTitle: (id: string) => void;
  readonly focusNewTask: () => void;
  readonly registerTitle: (id: string, element: HTMLElement | null) => void;
}

export const TodoScreenContext = createContext<TodoScreen | null>(null);

export function useTodoScreen(): TodoScreen {
  const screen = useContext(TodoScreenContext);
  if (screen === null) throw new Error('A part of the to-do list was drawn outside its list');
  return screen;
}
