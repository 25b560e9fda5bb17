// The browser bench: a test-only page shown by a test build of the application, under the application's policy,
// and driven through WebKitWebDriver. "?view=<name>" shows a view, "&theme=light|dark" fixes the appearance;
// `window.qmBench` runs the cases that need the real web view and answers with plain values.
import { render } from 'preact';

import { BENCH_CASES } from './cases';
import { VIEWS } from './views';
import '../src/main.css';
import './bench.css';

declare global {
  interface Window {
    qmBench: {
      cases: readonly string[];
      run: (name: string, args?: unknown) => Promise<unknown>;
      keys: string[];
    };
  }
}

const params = new URLSearchParams(window.location.search);
const theme = params.get('theme');
if (theme === 'light' || theme === 'dark') document.documentElement.dataset['theme'] = theme;

// Every key press that reached the window, and whether anything took its default action away, for the cases
// that check what the page did with a key.
const keys: string[] = [];
window.addEventListener('keydown', (event) =>
  keys.push(
    `${event.shiftKey && event.key !== 'Shift' ? 'Shift+' : ''}${event.key}:${event.defaultPrevented ? 'handled' : 'free'}`,
  ),
);

window.qmBench = {
  cases: Object.keys(BENCH_CASES),
  keys,
  run: async (name, args) => {
    const run = BENCH_CASES[name];
    if (run === undefined) throw new Error(`no bench case named ${name}`);
    return run(args);
  },
};

const container = document.getElementById('root');
const view = VIEWS[params.get('view') ?? ''];
if (container !== null && view !== undefined) render(view(), container);
document.body.dataset['ready'] = 'true';
