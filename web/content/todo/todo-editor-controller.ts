// The working copy of one to-do list and everything that changes it. Every change goes through `commit`, which
// stamps the tasks it touched and saves at once or after a pause in typing; saves run one after another, so an
// older list never lands after a newer one.
import { QuillmarkAPIError } from '../../client';
import { createStore, type ReadableStore } from '../../state';
import {
  normalizeTags,
  parseTodoContent,
  todoContentForSave,
  type TodoContent,
  type TodoTask,
  type TodoViewPrefs,
} from '../formats/todo-content';
import {
  activeFilterTags,
  buildTask,
  countTasks,
  duplicateOf,
  extractInlineTags,
  hasTag,
  isClosed,
  listTags,
  matchesFilter,
  moveOnto,
  nextTaskNumber,
  type Participant,
  parsePastedTasks,
  removeTagFromTasks,
  renameTagInTasks,
  sortTasks,
  stampChanges,
  type TagMatch,
  type TodoCounts,
  type TodoUser,
  withTags,
} from './todo-model';
import { todoExportText } from './todo-export';
import {
  effectiveViewPrefs,
  type EffectiveViewPrefs,
  loadViewSettings,
  type SettingsStorage,
  storeViewSettings,
  type TodoViewSettings,
  viewPrefsSynced,
  viewSettingsKey,
  withUserPrefs,
} from './view-settings';

/** Typing saves once it pauses this long. */
export const AUTOSAVE_DELAY_MS = 500;
/** A task just checked off stays among the open ones this long. */
export const COMPLETING_DELAY_MS = 1000;
/** A row that left the open list is still drawn at its old place this long. */
export const LEAVING_ROW_MS = 360;
export const NOTICE_MS = 6000;

export type Translate = (key: string, values?: Readonly<Record<string, unknown>>) => string;

export interface TodoSaver {
  update(nodeId: string, patch: { readonly content: unknown }): Promise<unknown>;
}

export interface ShareLookup {
  listShares(nodeId: string): Promise<
    ReadonlyArray<{
      readonly sharerUserId: string;
      readonly sharerUsername: string | null;
      readonly recipientUserId: string;
      readonly recipientUsername: string | null;
      readonly revokedAt: string | null;
    }>
  >;
  getSharedAncestor(nodeId: string): Promise<{ readonly shareId: string } | null>;
  getRecipientsByShareId(
    shareId: string,
  ): Promise<ReadonlyArray<{ readonly recipientUserId: string; readonly recipientUsername: string }>>;
}

export interface TodoEditorOptions {
  readonly nodeId: string;
  readonly content: unknown;
  readonly canEdit: boolean;
  readonly signedIn: boolean;
  readonly user: TodoUser | null;
  readonly title: string;
  readonly repository: TodoSaver;
  readonly shares: ShareLookup | null;
  readonly translate: Translate;
  /** The interface language as a BCP 47 tag, for sorting titles and tags. */
  readonly locale: string;
  readonly storage?: SettingsStorage | null;
  readonly reducedMotion?: () => boolean;
  readonly copyText?: (text: string) => Promise<boolean>;
  readonly newId?: () => string;
}

export interface Notice {
  readonly message: string;
  /** The list as it was before the change; present when the change can be undone. */
  readonly previous: TodoContent | null;
}

export interface LeavingRow {
  readonly task: TodoTask;
  readonly index: number;
  readonly scope: string;
}

export interface TodoEditorState {
  readonly content: TodoContent;
  readonly saved: TodoContent;
  readonly local: TodoViewSettings;
  readonly editing: { readonly id: string; readonly startTitle: string } | null;
  readonly composerOpen: boolean;
  readonly completing: ReadonlySet<string>;
  readonly leaving: readonly LeavingRow[];
  readonly notice: Notice | null;
  readonly saving: boolean;
  readonly autosavePending: boolean;
  readonly saveError: string | null;
  readonly conflict: boolean;
  readonly participants: readonly Participant[];
}

export interface TodoView {
  readonly prefs: EffectiveViewPrefs;
  readonly tags: readonly string[];
  readonly activeTags: readonly string[];
  readonly match: TagMatch;
  readonly open: readonly TodoTask[];
  readonly closed: readonly TodoTask[];
  /** The open rows then, when completed ones show, the closed rows: the order the arrow keys walk. */
  readonly navigation: readonly TodoTask[];
  readonly leaving: readonly LeavingRow[];
  readonly counts: TodoCounts;
  /** What Clear removes: every closed task of the list, shown or not, except those just checked off. */
  readonly clearable: number;
  readonly canReorder: boolean;
  readonly synced: boolean;
}

export type MoveDirection = 'up' | 'down' | 'top' | 'bottom';
export type SaveWhen = 'now' | 'later';

export interface TodoEditorHandle {
  flush(): Promise<void>;
  flushOrThrow(): Promise<void>;
  isBusy(): boolean;
  getPrintBodyHtml(): string;
}

function scopeKey(nodeId: string, prefs: EffectiveViewPrefs, match: TagMatch, active: readonly string[]): string {
  return JSON.stringify([nodeId, prefs.sort, match, active.map((tag) => tag.toLowerCase())]);
}

/** The rows the screen shows, in their order, and the numbers it prints. */
export function deriveView(
  state: TodoEditorState,
  nodeId: string,
  userId: string | null,
  canEdit: boolean,
  collator: Intl.Collator,
): TodoView {
  const { content, local, completing } = state;
  const prefs = effectiveViewPrefs(content, local, userId, canEdit);
  const tags = listTags(content.tasks, collator);
  const activeTags = activeFilterTags(local.tagFilter ?? [], tags);
  const match = local.tagMatch ?? 'all';
  const open: TodoTask[] = [];
  const closed: TodoTask[] = [];
  let clearable = 0;
  for (const task of content.tasks) {
    const closedTask = isClosed(task) && !completing.has(task.id);
    if (closedTask) clearable += 1;
    if (!matchesFilter(task, activeTags, match)) continue;
    (closedTask ? closed : open).push(task);
  }
  sortTasks(open, prefs.sort, collator);
  sortTasks(closed, prefs.sort, collator);
  const scope = scopeKey(nodeId, prefs, match, activeTags);
  const byId = new Map(content.tasks.map((task) => [task.id, task]));
  const openIds = new Set(open.map((task) => task.id));
  const leaving = state.leaving.filter(
    (row) => row.scope === scope && byId.get(row.task.id)?.completed === true && !openIds.has(row.task.id),
  );
  return {
    prefs,
    tags,
    activeTags,
    match,
    open,
    closed,
    navigation: prefs.showCompleted ? [...open, ...closed] : open,
    leaving,
    counts: countTasks(content.tasks),
    clearable,
    canReorder: canEdit && prefs.sort === 'manual',
    synced: viewPrefsSynced(userId, canEdit),
  };
}

function sameList(a: TodoContent, b: TodoContent): boolean {
  const { encrypted: _a, ...left } = a;
  const { encrypted: _b, ...right } = b;
  return JSON.stringify(left) === JSON.stringify(right);
}

function conflictOf(error: unknown): boolean {
  return error instanceof QuillmarkAPIError && (error.code === 'VERSION_CONFLICT' || error.statusCode === 409);
}

function withoutUndefined(fields: Partial<TodoTask>): Partial<TodoTask> {
  const kept = { ...fields };
  for (const [field, value] of Object.entries(fields)) if (value === undefined) Reflect.deleteProperty(kept, field);
  return kept;
}

/** The task with the changes; a field changed to undefined is removed. */
function updatedTask(task: TodoTask, changes: Partial<TodoTask>): TodoTask {
  const next: TodoTask = { ...task, ...changes };
  for (const [field, value] of Object.entries(changes)) if (value === undefined) Reflect.deleteProperty(next, field);
  return next;
}

function browserStorage(): SettingsStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function createTodoEditor(options: TodoEditorOptions) {
  let config = options;
  const storage = options.storage === undefined ? browserStorage() : options.storage;
  const reducedMotion = options.reducedMotion ?? prefersReducedMotion;
  const newId = options.newId ?? (() => crypto.randomUUID());
  const userId = () => config.user?.id ?? null;
  const settingsKey = () => viewSettingsKey(userId(), config.nodeId);
  const collator = new Intl.Collator(options.locale, { sensitivity: 'base' });
  const t = options.translate;

  const initial = parseTodoContent(options.content, newId);
  const store = createStore<TodoEditorState, (state: TodoEditorState) => TodoEditorState>(
    (state, change) => change(state),
    {
      content: initial,
      saved: initial,
      local: loadViewSettings(storage, settingsKey()),
      editing: null,
      composerOpen: false,
      completing: new Set(),
      leaving: [],
      notice: null,
      saving: false,
      autosavePending: false,
      saveError: null,
      conflict: false,
      participants: [],
    },
  );
  const state = () => store.getSnapshot();
  const set = (change: Partial<TodoEditorState>) => store.apply((current) => ({ ...current, ...change }));

  let cachedView: { state: TodoEditorState; view: TodoView } | null = null;
  function view(): TodoView {
    const current = state();
    if (cachedView?.state !== current) {
      cachedView = { state: current, view: deriveView(current, config.nodeId, userId(), config.canEdit, collator) };
    }
    return cachedView.view;
  }

  // Saving: one chain, each save waiting for the one before whatever its outcome.
  let chain: Promise<void> = Promise.resolve();
  let runningSaves = 0;
  let autosaveTimer: ReturnType<typeof setTimeout> | null = null;

  function cancelAutosave(): void {
    if (autosaveTimer !== null) clearTimeout(autosaveTimer);
    autosaveTimer = null;
    if (state().autosavePending) set({ autosavePending: false });
  }

  async function runSave(list: TodoContent, generation: number): Promise<void> {
    set({ saving: true, saveError: null, conflict: false });
    try {
      await config.repository.update(config.nodeId, { content: todoContentForSave(list) });
      if (generation === contentGeneration) set({ saved: list });
    } catch (error) {
      if (generation === contentGeneration) {
        const conflict = conflictOf(error);
        const message = error instanceof Error && error.message !== '' ? error.message : t('tasks.saveFailed');
        set({ conflict, saveError: conflict ? t('tasks.conflict') : message });
      }
    } finally {
      runningSaves -= 1;
      if (runningSaves === 0) set({ saving: false });
    }
  }

  // New content from the host starts a new generation: saves of the old one no longer touch the state.
  let contentGeneration = 0;

  function save(list: TodoContent): Promise<void> {
    runningSaves += 1;
    const generation = contentGeneration;
    chain = chain.then(() => runSave(list, generation));
    return chain;
  }

  function commit(next: TodoContent, when: SaveWhen): void {
    const stamped = stampChanges(state().content, next, new Date());
    cancelAutosave();
    set({ content: stamped });
    if (when === 'now') {
      void save(stamped);
      return;
    }
    set({ autosavePending: true });
    autosaveTimer = setTimeout(() => {
      autosaveTimer = null;
      set({ autosavePending: false });
      void save(state().content);
    }, AUTOSAVE_DELAY_MS);
  }

  function unsaved(): boolean {
    const { content, saved } = state();
    return content !== saved && JSON.stringify(content) !== JSON.stringify(saved);
  }

  async function flush(): Promise<void> {
    cancelAutosave();
    if (unsaved()) void save(state().content);
    await chain;
  }

  // Notice and undo.
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;
  function showNotice(message: string, previous: TodoContent | null): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    set({ notice: { message, previous } });
    noticeTimer = setTimeout(() => {
      noticeTimer = null;
      set({ notice: null });
    }, NOTICE_MS);
  }
  function hideNotice(): void {
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = null;
    set({ notice: null });
  }

  // Tasks just checked off, and rows still drawn where they were.
  const completionTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const leavingTimers = new Set<ReturnType<typeof setTimeout>>();

  function cancelCompletion(id: string): void {
    const timer = completionTimers.get(id);
    if (timer === undefined) return;
    clearTimeout(timer);
    completionTimers.delete(id);
    const completing = new Set(state().completing);
    completing.delete(id);
    set({ completing });
  }

  function finishCompletion(id: string): void {
    completionTimers.delete(id);
    const before = view();
    const index = before.open.findIndex((task) => task.id === id);
    const task = before.open[index];
    const completing = new Set(state().completing);
    completing.delete(id);
    if (task === undefined || reducedMotion()) {
      set({ completing });
      return;
    }
    const row: LeavingRow = {
      task,
      index,
      scope: scopeKey(config.nodeId, before.prefs, before.match, before.activeTags),
    };
    set({ completing, leaving: [...state().leaving, row] });
    const timer = setTimeout(() => {
      leavingTimers.delete(timer);
      set({ leaving: state().leaving.filter((kept) => kept !== row) });
    }, LEAVING_ROW_MS);
    leavingTimers.add(timer);
  }

  function startCompletion(id: string): void {
    cancelCompletion(id);
    set({ completing: new Set(state().completing).add(id) });
    completionTimers.set(
      id,
      setTimeout(() => finishCompletion(id), COMPLETING_DELAY_MS),
    );
  }

  function stopTimers(): void {
    cancelAutosave();
    if (noticeTimer !== null) clearTimeout(noticeTimer);
    noticeTimer = null;
    for (const timer of completionTimers.values()) clearTimeout(timer);
    completionTimers.clear();
    for (const timer of leavingTimers) clearTimeout(timer);
    leavingTimers.clear();
  }

  const tasks = () => state().content.tasks;
  const find = (id: string) => tasks().find((task) => task.id === id);
  const withTasks = (next: readonly TodoTask[]): TodoContent => ({ ...state().content, tasks: next });
  const replaceTask = (id: string, change: (task: TodoTask) => TodoTask) =>
    withTasks(tasks().map((task) => (task.id === id ? change(task) : task)));

  function newTaskContext(number: number) {
    return { id: newId(), number, now: new Date(), user: config.user, filterTags: view().activeTags };
  }

  function placed(list: readonly TodoTask[], added: readonly TodoTask[]): TodoTask[] {
    return view().prefs.newTasksAtTop ? [...added, ...list] : [...list, ...added];
  }

  function storeLocal(change: TodoViewSettings): void {
    set({ local: storeViewSettings(storage, settingsKey(), change) });
  }

  // Participants: asked once per node while signed in; an empty answer lets the next request ask again.
  let participantsLoaded = false;
  let participantsLoading = false;

  async function lookupParticipants(lookup: ShareLookup, nodeId: string): Promise<Participant[]> {
    const people = new Map<string, Participant>();
    const add = (id: string, name: string | null) => {
      if (!people.has(id)) people.set(id, { userId: id, username: name ?? '' });
    };
    for (const share of await lookup.listShares(nodeId)) {
      if (share.revokedAt !== null) continue;
      add(share.sharerUserId, share.sharerUsername);
      add(share.recipientUserId, share.recipientUsername);
    }
    if (people.size === 0) {
      const ancestor = await lookup.getSharedAncestor(nodeId);
      if (ancestor !== null) {
        for (const recipient of await lookup.getRecipientsByShareId(ancestor.shareId)) {
          add(recipient.recipientUserId, recipient.recipientUsername);
        }
      }
    }
    return [...people.values()];
  }

  const operations = {
    addTask(text: string, fields: Partial<TodoTask> = {}): void {
      if (!config.canEdit || text.trim() === '') return;
      const task = buildTask(text, newTaskContext(nextTaskNumber(tasks())), withoutUndefined(fields));
      commit(withTasks(placed(tasks(), [task])), 'now');
    },

    /** The composer's Add: "#tag" words leave the title when some title text remains. */
    addFromComposer(title: string, fields: Partial<TodoTask> = {}): void {
      const extracted = extractInlineTags(title);
      const keep = extracted.tags.length > 0 && extracted.text !== '';
      const description = fields.description?.trim();
      operations.addTask(keep ? extracted.text : title, {
        ...fields,
        description: description === '' ? undefined : description,
        ...(keep ? { tags: normalizeTags([...(fields.tags ?? []), ...extracted.tags]) } : {}),
      });
    },

    toggleTask(id: string): void {
      const task = find(id);
      if (!config.canEdit || task === undefined) return;
      const completed = !task.completed;
      commit(
        replaceTask(id, (old) => ({ ...old, completed, status: completed ? 'done' : 'not_started' })),
        'now',
      );
      if (completed && !isClosed(task)) startCompletion(id);
      else cancelCompletion(id);
    },

    updateTask(id: string, changes: Partial<TodoTask>, when: SaveWhen = 'later'): void {
      if (!config.canEdit || find(id) === undefined) return;
      let fields = changes;
      if (when === 'now' && typeof changes.description === 'string') {
        const description = changes.description.trim();
        fields = { ...changes, description: description === '' ? undefined : description };
      }
      if ('completed' in fields || 'status' in fields) cancelCompletion(id);
      commit(
        replaceTask(id, (task) => updatedTask(task, fields)),
        when,
      );
    },

    deleteTask(id: string): void {
      if (!config.canEdit || find(id) === undefined) return;
      const previous = state().content;
      cancelCompletion(id);
      commit(withTasks(tasks().filter((task) => task.id !== id)), 'now');
      showNotice(t('editor:todo.bulk.taskDeleted'), previous);
    },

    startEditing(id: string): void {
      const task = find(id);
      if (!config.canEdit || task === undefined) return;
      set({ editing: { id, startTitle: task.text }, composerOpen: false });
      void operations.loadParticipants();
    },

    finishEditing(id: string, when: SaveWhen = 'now'): void {
      const editing = state().editing;
      const startTitle = editing?.id === id ? editing.startTitle : undefined;
      if (editing?.id === id) set({ editing: null });
      const task = find(id);
      if (!config.canEdit || task === undefined) return;
      if (task.text.trim() === '') {
        const before = startTitle ?? task.text;
        const previous = before.trim() === '' ? null : replaceTask(id, (old) => ({ ...old, text: before }));
        cancelCompletion(id);
        commit(withTasks(tasks().filter((other) => other.id !== id)), 'now');
        if (previous !== null) showNotice(t('editor:todo.bulk.taskDeleted'), previous);
        return;
      }
      const extracted = extractInlineTags(task.text);
      if (extracted.tags.length > 0 && extracted.text !== '') {
        commit(
          replaceTask(id, (old) =>
            withTags({ ...old, text: extracted.text }, [...(old.tags ?? []), ...extracted.tags]),
          ),
          when,
        );
      } else if (when === 'now') {
        void flush();
      }
    },

    /** Escape in a title: the title as it was when editing started comes back. */
    cancelEditing(id: string): void {
      const editing = state().editing;
      if (editing?.id !== id) return;
      set({ editing: null });
      const task = find(id);
      if (!config.canEdit || task === undefined) return;
      if (editing.startTitle.trim() === '') {
        cancelCompletion(id);
        commit(withTasks(tasks().filter((other) => other.id !== id)), 'now');
      } else if (task.text !== editing.startTitle) {
        commit(
          replaceTask(id, (old) => ({ ...old, text: editing.startTitle })),
          'now',
        );
      } else {
        void flush();
      }
    },

    /** Enter in a title with text: a new empty task right below, edited at once. Returns its id. */
    insertTaskAfter(id: string): string | null {
      if (!config.canEdit || find(id) === undefined) return null;
      operations.finishEditing(id, 'later');
      const task = buildTask('', newTaskContext(nextTaskNumber(tasks())));
      const list = [...tasks()];
      const at = list.findIndex((other) => other.id === id);
      list.splice(at < 0 ? list.length : at + 1, 0, task);
      commit(withTasks(list), 'later');
      set({ editing: { id: task.id, startTitle: '' }, composerOpen: false });
      return task.id;
    },

    duplicateTask(id: string): void {
      const source = find(id);
      if (!config.canEdit || source === undefined) return;
      const copy = duplicateOf(source, newId(), nextTaskNumber(tasks()), new Date());
      const list = [...tasks()];
      list.splice(list.indexOf(source) + 1, 0, copy);
      commit(withTasks(list), 'now');
    },

    markAllDone(): void {
      if (!config.canEdit) return;
      const previous = state().content;
      commit(
        withTasks(tasks().map((task) => (task.completed ? task : { ...task, completed: true, status: 'done' }))),
        'now',
      );
      showNotice(t('editor:todo.bulk.allDone'), previous);
    },

    clearCompleted(): void {
      if (!config.canEdit) return;
      const { completing } = state();
      const kept = tasks().filter((task) => !isClosed(task) || completing.has(task.id));
      const count = tasks().length - kept.length;
      if (count === 0) return;
      const previous = state().content;
      commit(withTasks(kept), 'now');
      showNotice(t('tasks.cleared', { count }), previous);
    },

    moveTaskOnto(id: string, targetId: string): void {
      if (!view().canReorder) return;
      const moved = moveOnto(tasks(), id, targetId);
      if (moved !== null) commit(withTasks(moved), 'now');
    },

    moveTask(id: string, direction: MoveDirection, shown: readonly TodoTask[]): void {
      const at = shown.findIndex((task) => task.id === id);
      if (at < 0) return;
      const target = { up: shown[at - 1], down: shown[at + 1], top: shown[0], bottom: shown[shown.length - 1] }[
        direction
      ];
      if (target !== undefined) operations.moveTaskOnto(id, target.id);
    },

    /** Whether the text was a list and became tasks; otherwise the field pastes it as usual. */
    pasteTasks(text: string): boolean {
      if (!config.canEdit) return false;
      const pasted = parsePastedTasks(text);
      if (pasted === null) return false;
      const first = nextTaskNumber(tasks());
      const added = pasted.map((line, offset) =>
        buildTask(line.text, newTaskContext(first + offset), line.completed ? { completed: true, status: 'done' } : {}),
      );
      commit(withTasks(placed(tasks(), added)), 'now');
      showNotice(t('editor:todo.bulk.pasted', { count: added.length }), null);
      return true;
    },

    renameTag(oldTag: string, newTag: string): void {
      const [name] = normalizeTags([newTag]);
      if (!config.canEdit || name === undefined) return;
      const filterHadIt = view().activeTags.some((tag) => tag.toLowerCase() === oldTag.toLowerCase());
      commit(withTasks(renameTagInTasks(tasks(), oldTag, name)), 'now');
      if (filterHadIt) {
        const filter = (state().local.tagFilter ?? []).map((tag) =>
          tag.toLowerCase() === oldTag.toLowerCase() ? name : tag,
        );
        storeLocal({ tagFilter: normalizeTags(filter) });
      }
    },

    removeTag(tag: string): void {
      if (!config.canEdit || !tasks().some((task) => hasTag(task, tag))) return;
      const previous = state().content;
      const { tasks: kept, count } = removeTagFromTasks(tasks(), tag);
      commit(withTasks(kept), 'now');
      showNotice(t('editor:todo.tags.removed', { tag, count }), previous);
    },

    toggleTagFilter(tag: string): void {
      const active = view().activeTags;
      const present = active.some((own) => own.toLowerCase() === tag.toLowerCase());
      const next = present ? active.filter((own) => own.toLowerCase() !== tag.toLowerCase()) : [...active, tag];
      storeLocal({ tagFilter: next, tagMatch: view().match });
    },

    changeTagFilter(tags: readonly string[], match: TagMatch): void {
      storeLocal({ tagFilter: [...tags], tagMatch: match });
    },

    updateViewPrefs(change: TodoViewPrefs): void {
      const id = userId();
      if (config.canEdit && id !== null) {
        commit(withUserPrefs(state().content, id, change), 'now');
      } else {
        storeLocal(change);
      }
    },

    apply(list: TodoContent): void {
      if (!config.canEdit) return;
      commit(list, 'now');
    },

    undo(): void {
      const previous = state().notice?.previous;
      if (previous === undefined || previous === null) return;
      hideNotice();
      operations.apply(previous);
    },

    openComposer(): void {
      if (!config.canEdit) return;
      const editing = state().editing;
      if (editing !== null) operations.finishEditing(editing.id, 'now');
      set({ composerOpen: true });
      void operations.loadParticipants();
    },

    closeComposer(): void {
      set({ composerOpen: false });
    },

    async copyTaskText(id: string): Promise<void> {
      const task = find(id);
      if (task === undefined) return;
      const copied = await (config.copyText ?? (async () => false))(task.text);
      showNotice(t(copied ? 'tasks.copied' : 'tasks.copyFailed'), null);
    },

    async loadParticipants(): Promise<void> {
      const lookup = config.shares;
      if (!config.signedIn || lookup === null || participantsLoaded || participantsLoading) return;
      participantsLoading = true;
      const generation = contentGeneration;
      let people: Participant[] = [];
      try {
        people = await lookupParticipants(lookup, config.nodeId);
      } catch {
        people = [];
      } finally {
        participantsLoading = false;
      }
      if (generation !== contentGeneration) return;
      participantsLoaded = people.length > 0;
      set({ participants: people });
    },
  };

  const handle: TodoEditorHandle = {
    flush,
    async flushOrThrow() {
      await flush();
      if (unsaved()) throw new Error(t('tasks.saveFailed'));
    },
    isBusy: () => runningSaves > 0 || autosaveTimer !== null,
    getPrintBodyHtml: () => todoExportText(config.title, state().content, t('editor:todo.untitled')),
  };

  // Users read the store; only this controller applies to it.
  const readable: ReadableStore<TodoEditorState> = store;
  return {
    store: readable,
    view,
    handle,
    ...operations,
    canEdit: () => config.canEdit,
    user: () => config.user,
    /** The host gives another version of the list, or another node: everything transient starts over. */
    replaceContent(
      next: Partial<Pick<TodoEditorOptions, 'content' | 'nodeId' | 'canEdit' | 'title' | 'user' | 'signedIn'>>,
    ) {
      const nodeOrUserChanged =
        (next.nodeId !== undefined && next.nodeId !== config.nodeId) ||
        ('user' in next && next.user?.id !== config.user?.id);
      config = { ...config, ...next };
      if (!('content' in next)) {
        if (nodeOrUserChanged) set({ local: loadViewSettings(storage, settingsKey()) });
        return;
      }
      // The host reads the list again after our own saves: the same list is no new version, and resetting then
      // would close the composer or end an edit under the user's hands.
      const incoming = parseTodoContent(next.content, newId);
      const sameNode = next.nodeId === undefined || !nodeOrUserChanged;
      if (sameNode && sameList(incoming, parseTodoContent(state().saved, newId))) {
        if (nodeOrUserChanged) set({ local: loadViewSettings(storage, settingsKey()) });
        return;
      }
      contentGeneration += 1;
      stopTimers();
      participantsLoaded = false;
      const content = incoming;
      set({
        content,
        saved: content,
        editing: null,
        composerOpen: false,
        completing: new Set(),
        leaving: [],
        notice: null,
        saveError: null,
        conflict: false,
        participants: [],
        ...(nodeOrUserChanged ? { local: loadViewSettings(storage, settingsKey()) } : {}),
      });
    },
    /** The editor goes away: its timers stop; a pending change is the host's to flush first. */
    close: stopTimers,
  };
}

export type TodoEditor = ReturnType<typeof createTodoEditor>;
