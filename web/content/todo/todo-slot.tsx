// The to-do editor in the note editor host's place for to-do lists.
import type { QuillmarkClient } from '../../client';
import { copyToClipboard } from '../../shell';
import type { TodoSlotProps } from '../host/NoteEditorHost';
import { TodoListEditor } from './todo-list-editor';

export function TodoSlot({ slot, client }: { slot: TodoSlotProps; client: QuillmarkClient | null }) {
  // Only the id and the name leave the session record: it also holds the account's keys.
  const session = client?.getSession() ?? null;
  return (
    <TodoListEditor
      key={slot.nodeId}
      nodeId={slot.nodeId}
      content={slot.content}
      canEdit={slot.editable}
      signedIn={slot.signedIn}
      user={session === null ? null : { id: session.userId, username: session.username }}
      title={slot.title}
      repository={slot.repository}
      shares={client?.shares ?? null}
      copyText={(text) => copyToClipboard(text)}
      onReload={slot.onConflict}
      handleRef={slot.registerHandle}
    />
  );
}
