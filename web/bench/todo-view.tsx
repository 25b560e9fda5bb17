// The to-do list editor on the browser bench, over an in-memory repository: "&list=sample|empty" picks the
// starting list and "&access=view" shows it as a list shared for viewing. The last content saved is kept on the
// page (`window.qmTodoSaved`) for the driver to read.
import { TodoListEditor } from '../content';

declare global {
  interface Window {
    qmTodoSaved?: unknown;
  }
}

const ME = { id: '11111111-1111-4111-8111-111111111111', username: 'sam' };

function localDay(offset: number): string {
  const day = new Date();
  day.setDate(day.getDate() + offset);
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
}

function sampleList() {
  const created = new Date(Date.now() - 3 * 86_400_000).toISOString();
  const task = (number: number, text: string, fields: Record<string, unknown> = {}) => ({
    id: `00000000-0000-4000-8000-${String(number).padStart(12, '0')}`,
    number,
    text,
    completed: false,
    status: 'not_started',
    createdAt: created,
    ...fields,
  });
  return {
    tasks: [
      task(1, 'Book the ferry tickets', { dueDate: localDay(-1), priority: 'high', tags: ['trip'] }),
      task(2, 'Buy sun cream', { tags: ['shop', 'trip'], dueDate: localDay(0) }),
      task(3, 'Ask Jo about the camping stove', { status: 'in_progress', description: 'She has two.\nOne is broken.' }),
      task(4, 'Pack the tent', { tags: ['trip'], priority: 'low', dueDate: localDay(1) }),
      task(5, 'Water the plants', { dueDate: localDay(9), tags: ['home'] }),
      task(6, 'Renew passport', { completed: true, status: 'done', tags: ['trip'] }),
      task(7, 'Print the map', { completed: true, status: 'done' }),
    ],
    userPrefs: { [ME.id]: { showNumbers: true, showProgress: true } },
  };
}

export function TodoBenchView() {
  const params = new URLSearchParams(window.location.search);
  const content = params.get('list') === 'empty' ? { tasks: [] } : sampleList();
  const canEdit = params.get('access') !== 'view';
  const repository = {
    update: async (_nodeId: string, patch: { content: unknown }) => {
      window.qmTodoSaved = patch.content;
      return {};
    },
  };
  return (
    <div class="bench bench-todo">
      <TodoListEditor
        nodeId="bench-list"
        content={content}
        canEdit={canEdit}
        signedIn={false}
        user={ME}
        title="Weekend trip"
        repository={repository}
        shares={null}
        onReload={() => window.location.reload()}
      />
    </div>
  );
}
