/// <reference types="node" />
// To-do list benchmark: in a list of 2,000 tasks, one commit of a one-character title change (stamping the changed
// task, then the shown lists with their filter and sort, and the counts) against one JSON.stringify of the same
// list. Prints medians and their ratio, under manual order and under the title order. Never fails on speed.
//
// Run from web/: npx vite-node ../bench/todo_bench.ts [tasks] [rounds]

import { performance } from 'node:perf_hooks';

import type { TodoContent, TodoTask } from '../web/content/formats/todo-content';
import { createTodoEditor } from '../web/content/todo/todo-editor-controller';

const TASK_COUNT = Number(process.argv[2] ?? '2000');
const ROUNDS = Number(process.argv[3] ?? '51');
const TAGS = ['home', 'work', 'shop', 'errands', 'later'];

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

function uuid(index: number): string {
  return `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
}

function makeList(count: number): TodoContent {
  const tasks: TodoTask[] = [];
  for (let index = 1; index <= count; index += 1) {
    tasks.push({
      id: uuid(index),
      number: index,
      text: `Task number ${index} with a title of a usual length`,
      completed: index % 4 === 0,
      status: index % 4 === 0 ? 'done' : 'not_started',
      createdAt: new Date(Date.UTC(2026, 0, 1) + index * 60_000).toISOString(),
      ...(index % 3 === 0 ? { priority: 'medium' as const } : {}),
      ...(index % 5 === 0 ? { dueDate: `2026-0${1 + (index % 9)}-1${index % 10}` } : {}),
      ...(index % 2 === 0 ? { tags: [TAGS[index % TAGS.length]!] } : {}),
      ...(index % 7 === 0 ? { description: 'Some notes about the task,\nover two lines.' } : {}),
    });
  }
  return { tasks };
}

function run(sort: 'manual' | 'title'): void {
  const list = makeList(TASK_COUNT);
  const editor = createTodoEditor({
    nodeId: uuid(0),
    content: list,
    canEdit: true,
    signedIn: false,
    user: null,
    title: 'Bench',
    repository: { update: async () => ({}) },
    shares: null,
    translate: (key) => key,
    locale: 'en',
    storage: null,
    reducedMotion: () => true,
  });
  editor.updateViewPrefs({ sort });
  editor.view();
  const target = uuid(Math.floor(TASK_COUNT / 2));
  const commits: number[] = [];
  const serialisations: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const title = `Task ${round % 2 === 0 ? 'x' : 'y'}`;
    let start = performance.now();
    editor.updateTask(target, { text: title });
    const view = editor.view();
    commits.push(performance.now() - start);
    if (view.counts.total !== TASK_COUNT) throw new Error('the list lost tasks');
    const current = editor.store.getSnapshot().content;
    start = performance.now();
    JSON.stringify(current);
    serialisations.push(performance.now() - start);
  }
  editor.close();
  const commit = median(commits);
  const serialise = median(serialisations);
  console.log(
    `${sort.padEnd(6)} ${TASK_COUNT} tasks: commit + shown lists ${commit.toFixed(3)} ms, ` +
      `JSON.stringify ${serialise.toFixed(3)} ms, ratio ${(commit / serialise).toFixed(2)}`,
  );
}

run('manual');
run('title');
