// The real application with 10,000 notes, where a user waits, against WebKitGTK's MiniBrowser opening a small page:
//
// 1. The first sync. An account on the stand-in is filled with the notes (a folder per 50, notes of about 2 KB) from
//    Node with the front end's own client; the application signs in through its sign-in screen and syncs them into
//    its offline vault. Before the sign-in a monitor is put into the page through WebDriver: a timer asking to run
//    every 5 ms and an animation-frame loop, each keeping its longest gap. A gap is the time the page's main thread
//    ran something else without a break, so the longest timer gap less 5 ms is an upper bound of the longest task
//    (WebKit has no long-task entries). Printed: the longest gaps during the sync (sign-in press until the sidebar
//    says "Synced") and in the 20 s after, the same monitor's longest gap over 5 s in the idle sign-in screen first
//    (what the loaded machine alone costs), and the goal (no task over 100 ms).
// 2. Memory while opening notes one after another. The notes are opened by pressing their rows (a click each) until
//    each shows in the editor; every 100 the resident memory of the host and its web processes is read. Printed:
//    each sample, the rise from the first 100 to the last, and the ratio of the last sample to MiniBrowser's
//    memory (goal: at most 1.2x; flat after the first 100 notes); then the same once the page has been left alone
//    for 10 s.
// 3. Start-up to the workspace with the remembered session: the application closed, then launched again and again
//    (without WebDriver) on the same home, each time with the start-up probe (startup_probe.cpp, preloaded) telling
//    when the workspace's tree is painted, against MiniBrowser launched the same way until a small page's heading is
//    painted; the two take turns. Resident memory of host and web processes 1 s and 11 s after. Printed: min /
//    median / max of both and the ratios of the medians (goals: start-up at most 1.3x, memory at most 1.2x).
//
// Needs a display and a session bus; from the repository's root after building quillmark, qm_startup_probe and
// qm_test_polkit_authority into build/test, the stand-in (test-service) and web's packages:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/large_vault_bench.mjs \
//     [--notes 10000] [--open 1000] [--rounds 5]
// QM_APP names the executable, QM_MINIBROWSER MiniBrowser (default WebKitGTK's usual place), QM_STARTUP_PROBE the
// probe library.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import {
  accountHelper,
  fixed,
  hostAndWebMib,
  machineLoad,
  MINIBROWSER,
  probedLaunch,
  ROOT,
  spread,
} from './bench_common.mjs';

process.env.QM_APP ??= join(ROOT, 'build/test/src/quillmark');
process.env.QM_STANDIN ??= join(ROOT, 'test-service/dist/src/main.js');
process.env.QM_POLKIT_AUTHORITY ??= join(ROOT, 'build/test/tests/qm_test_polkit_authority');
const harness = await import('../tests/e2e/harness.mjs');
const { openApp, startKeyring, startPolkitAuthority, serviceEnvironment, homeDirectories, signInThroughScreen, standInControl } = harness;

const { values } = parseArgs({
  options: {
    notes: { type: 'string', default: '10000' },
    open: { type: 'string', default: '1000' },
    rounds: { type: 'string', default: '5' },
  },
});
const NOTES = Number(values.notes);
const OPEN = Number(values.open);
const ROUNDS = Number(values.rounds);
if (![NOTES, OPEN, ROUNDS].every((n) => Number.isInteger(n) && n >= 0) || NOTES < 100 || ROUNDS < 1) {
  console.error('usage: large_vault_bench.mjs [--notes <at least 100>] [--open N] [--rounds <at least 1>]');
  process.exit(2);
}
const SAMPLE_EVERY = 100;
// Right after the first sync of a large tree a note can take long to open on a loaded machine.
const OPEN_LIMIT_MS = 180_000;
const AFTER_SYNC_MS = 20_000;
const LEFT_ALONE_MS = 10_000;
const WORKSPACE_TREE = '.app:not(.app--login) .tree-list .tree-row';
const SMALL_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Small page</title></head>
<body><h1 id="small-page">A small page</h1><p>Some text to lay out and paint.</p></body></html>
`;

// The page's gap monitor: a 5 ms timer and an animation-frame loop, each with its longest gap since the last reset.
const MONITOR = `
  if (window.__benchGaps === undefined) {
    const gaps = { timer: 0, frame: 0, reset() { this.timer = 0; this.frame = 0; } };
    window.__benchGaps = gaps;
    let lastTimer = performance.now();
    const onTimer = () => {
      const now = performance.now();
      gaps.timer = Math.max(gaps.timer, now - lastTimer);
      lastTimer = now;
      setTimeout(onTimer, 5);
    };
    setTimeout(onTimer, 5);
    let lastFrame = performance.now();
    const onFrame = (now) => {
      gaps.frame = Math.max(gaps.frame, now - lastFrame);
      lastFrame = now;
      requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
  }
  return true;`;
const readGaps = (app) => app.run('const g = window.__benchGaps; return g === undefined ? null : { timer: g.timer, frame: g.frame };');
const resetGaps = (app) => app.run('window.__benchGaps?.reset(); return true;');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

console.log(`large_vault_bench: ${NOTES} notes, ${OPEN} opened, ${ROUNDS} start-up rounds; ${machineLoad()} at the start`);
const keyring = await startKeyring();
const authority = await startPolkitAuthority();
const home = mkdtempSync(join(tmpdir(), 'qm-large-vault-'));
const service = await harness.startStandIn(home, { inMemory: true });
const pageDir = mkdtempSync(join(tmpdir(), 'qm-small-page-'));
let app;
try {
  await standInControl(service, 'limits', { max_nodes_per_user: NOTES * 2 });
  const username = `bench${Date.now()}`;
  let started = performance.now();
  await accountHelper(service, 'fill', username, NOTES);
  console.log(`stand-in filled with ${NOTES} nodes in ${fixed((performance.now() - started) / 1000)} s`);

  const appEnv = { ...keyring.env, ...authority.env, ...serviceEnvironment(service) };
  app = await openApp({ test: 'large-vault-bench', standIn: false, home, env: appEnv });
  await app.send('POST', '/timeouts', { script: 900_000 });

  // ---- 1. the first sync ----
  await app.run(MONITOR);
  await sleep(5000);
  const idle = await readGaps(app);
  await resetGaps(app);
  started = performance.now();
  await signInThroughScreen(app, { identifier: username, password: 'correct horse battery staple' });
  // The sync has ended once the sidebar, having said "Syncing…", says "Synced" with the tree's rows shown, twice half
  // a second apart. A sync of many notes on a loaded machine outlasts the harness's step limit of 30 s: this waits up
  // to 10 minutes.
  for (let waited = 0, seen = 0, began = false; seen < 2; waited += 500) {
    const status = await app.run(
      `return { text: document.querySelector(".sidebar-foot .sync-status")?.textContent ?? null,
                rows: document.querySelectorAll(${JSON.stringify(WORKSPACE_TREE)}).length };`,
    );
    began ||= status.text === 'Syncing…';
    seen = began && status.text === 'Synced' && status.rows > 0 ? seen + 1 : 0;
    if (waited > 600_000) throw new Error('the first sync did not end within 10 minutes');
    if (seen < 2) await sleep(500);
  }
  const syncSeconds = (performance.now() - started) / 1000;
  const during = await readGaps(app);
  await resetGaps(app);
  await sleep(AFTER_SYNC_MS);
  const after = await readGaps(app);
  if (during === null || after === null || idle === null) throw new Error('the gap monitor did not survive the sign-in');
  const rows = await app.run(`return document.querySelectorAll(${JSON.stringify(WORKSPACE_TREE)}).length;`);
  console.log(`\nfirst sync: sign-in press to "Synced" ${fixed(syncSeconds)} s (${rows} tree rows in the page)`);
  console.log('longest gap, ms          timer (5 ms)   animation frame');
  console.log(`idle sign-in screen, 5 s  ${fixed(idle.timer, 0).padStart(12)} ${fixed(idle.frame, 0).padStart(17)}`);
  console.log(`during the sync           ${fixed(during.timer, 0).padStart(12)} ${fixed(during.frame, 0).padStart(17)}`);
  console.log(`${AFTER_SYNC_MS / 1000} s after it            ${fixed(after.timer, 0).padStart(12)} ${fixed(after.frame, 0).padStart(17)}`);
  const longest = Math.max(during.timer, after.timer) - 5;
  console.log(`longest task (upper bound) ${fixed(longest, 0)} ms: ${fixed(longest / 100, 2)}x the goal of 100 ms; ` +
    `${fixed(longest / Math.max(1, idle.timer - 5), 1)}x the idle screen's longest gap`);

  // ---- 2. memory while opening notes ----
  const [host] = app.processes();
  const samples = [{ opened: 0, ...hostAndWebMib(host), ms: 0 }];
  const openTimes = [];
  // Notes are opened ten to a WebDriver call, so that each call is answered well within the five minutes Node's
  // fetch waits for an answer; the memory is read every SAMPLE_EVERY notes.
  let sampleTimes = [];
  for (let opened = 0; opened < OPEN; ) {
    const batch = Math.min(10, OPEN - opened, SAMPLE_EVERY - (opened % SAMPLE_EVERY));
    const { times, stopped } = await app.runAsync(
      `const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
       const opened = window.__benchOpened ??= new Set();
       const scroller = (() => {
         for (let at = document.querySelector('.tree-list'); at; at = at.parentElement) {
           const style = getComputedStyle(at);
           if (at.scrollHeight > at.clientHeight && /(auto|scroll)/.test(style.overflowY)) return at;
         }
         return null;
       })();
       const times = [];
       while (times.length < args[0]) {
         const row = [...document.querySelectorAll('.tree-list .tree-row:not([aria-expanded])')]
           .find((candidate) => !opened.has(candidate.dataset.nodeId));
         if (row === undefined) {
           // A closed folder in sight is opened first, then the list is scrolled.
           const folder = [...document.querySelectorAll('.tree-list .tree-row[aria-expanded="false"]')]
             .find((candidate) => !opened.has(candidate.dataset.nodeId));
           if (folder !== undefined) {
             opened.add(folder.dataset.nodeId);
             folder.scrollIntoView({ block: 'nearest' });
             folder.click();
             await frame();
             await frame();
             continue;
           }
           if (scroller === null || scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight) return { times, stopped: 'no more notes to open' };
           scroller.scrollTop += scroller.clientHeight;
           await frame();
           continue;
         }
         const id = row.dataset.nodeId;
         const name = row.querySelector('.tree-row-name')?.textContent ?? '';
         opened.add(id);
         row.scrollIntoView({ block: 'nearest' });
         const begin = performance.now();
         row.click();
         for (;;) {
           await frame();
           const shown = [...document.querySelectorAll('.note-host')].find((host) => host.querySelector('.note-title')?.value === name);
           if (shown !== undefined && shown.querySelector('.note-host-progress') === null) break;
           if (shown?.querySelector('.note-host-failure')) return { times, stopped: 'a note failed to open: ' + shown.textContent };
           if (performance.now() - begin > args[1]) {
             const hosts = [...document.querySelectorAll('.note-host')].map((host) => host.outerHTML.slice(0, 400));
             return { times, stopped: 'a note did not open within ' + args[1] / 1000 + ' s: ' + name + '; note hosts: ' + hosts.join(' | ') };
           }
         }
         times.push(performance.now() - begin);
       }
       return { times, stopped: null };`,
      [batch, OPEN_LIMIT_MS],
    );
    opened += times.length;
    openTimes.push(...times);
    sampleTimes.push(...times);
    const sampleDue = opened % SAMPLE_EVERY === 0 || opened >= OPEN || stopped !== null;
    if (sampleDue && sampleTimes.length > 0) {
      samples.push({ opened, ...hostAndWebMib(host), ms: spread(sampleTimes).median });
      sampleTimes = [];
    }
    if (stopped !== null) {
      console.log(`opening notes stopped after ${opened}: ${stopped}`);
      break;
    }
  }

  // The same once the page has been left alone for a while, as between a user's openings.
  await sleep(LEFT_ALONE_MS);
  const leftAlone = { opened: samples.at(-1).opened, ...hostAndWebMib(host) };

  // ---- 3. start-up to the workspace with the remembered session ----
  await app.close();
  app = undefined;
  writeFileSync(join(pageDir, 'small-page.html'), SMALL_PAGE);
  const base = { ...process.env, ...appEnv };
  // The application is single-instance on its bus: a launch waits until the previous one has gone entirely.
  const appGone = async () => {
    for (let waited = 0; harness.processesOfHome(home).length > 0; waited += 100) {
      if (waited > 10_000) throw new Error('the previous application did not end');
      await sleep(100);
    }
  };
  const appLaunch = async () =>
    (await appGone()) ??
    probedLaunch(process.env.QM_APP, [], { env: { ...base, ...homeDirectories(home) }, selector: WORKSPACE_TREE, laterMs: LEFT_ALONE_MS, limitMs: 120_000 });
  const miniLaunch = () => {
    const miniHome = mkdtempSync(join(tmpdir(), 'qm-minibrowser-'));
    return probedLaunch(MINIBROWSER, [`file://${join(pageDir, 'small-page.html')}`], {
      env: { ...process.env, ...homeDirectories(miniHome) },
      selector: '#small-page',
      laterMs: LEFT_ALONE_MS,
    }).finally(() => rmSync(miniHome, { recursive: true, force: true }));
  };
  // A first launch of each warms the page cache; it is not counted.
  const warm = await appLaunch();
  if (warm.readyMs === null) throw new Error(`the application did not show the workspace on its own: ${warm.errors.slice(-2000)}`);
  await miniLaunch();
  const appRuns = [];
  const miniRuns = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? [[appRuns, appLaunch], [miniRuns, miniLaunch]] : [[miniRuns, miniLaunch], [appRuns, appLaunch]];
    for (const [runs, launch] of order) {
      const result = await launch();
      if (result.readyMs !== null) runs.push(result);
    }
  }
  if (appRuns.length === 0 || miniRuns.length === 0) throw new Error('no launch reached its screen');
  const minMedMax = (list) => {
    const s = spread(list);
    return `${fixed(s.min, 1)} / ${fixed(s.median, 1)} / ${fixed(s.max, 1)}`;
  };
  const appReady = appRuns.map((run) => run.readyMs);
  const miniReady = miniRuns.map((run) => run.readyMs);
  const appMemory = appRuns.map((run) => run.memory.total);
  const miniMemory = miniRuns.map((run) => run.memory.total);
  const appMemoryLater = appRuns.map((run) => run.memoryLater.total);
  const miniMemoryLater = miniRuns.map((run) => run.memoryLater.total);

  console.log(`\nmemory while opening notes (host + web process, MiB; median time to open the last 100):`);
  for (const sample of samples) {
    console.log(`  after ${String(sample.opened).padStart(5)} notes: ${fixed(sample.total).padStart(7)} ` +
      `(host ${fixed(sample.host)}, web ${fixed(sample.web)})${sample.opened > 0 ? `  open ${fixed(sample.ms, 0)} ms` : ''}`);
  }
  const open = spread(openTimes);
  if (openTimes.length > 0) {
    console.log(`  opening one note, ms min / median / max: ${fixed(open.min, 0)} / ${fixed(open.median, 0)} / ${fixed(open.max, 0)}`);
    // The slowest openings matter as much as the middle one: the goal of 100 ms holds for each.
    const ninetieth = [...openTimes].sort((a, b) => a - b)[Math.floor(0.9 * (openTimes.length - 1))];
    console.log(`  90th percentile ${fixed(ninetieth, 0)} ms; ` +
      `${openTimes.filter((ms) => ms > 100).length} of ${openTimes.length} over 100 ms`);
    const first = samples.find((sample) => sample.opened >= SAMPLE_EVERY) ?? samples[0];
    const last = samples.at(-1);
    console.log(`  rise from ${first.opened} to ${last.opened} notes: ${fixed(last.total - first.total)} MiB ` +
      `(goal: flat); last / MiniBrowser median: ${fixed(last.total / spread(miniMemory).median, 2)} (goal at most 1.2)`);
  }
  console.log(`  after ${leftAlone.opened} notes and ${LEFT_ALONE_MS / 1000} s left alone: ${fixed(leftAlone.total)} ` +
    `(host ${fixed(leftAlone.host)}, web ${fixed(leftAlone.web)}); / MiniBrowser median: ` +
    `${fixed(leftAlone.total / spread(miniMemory).median, 2)}`);

  console.log(`\nstart-up with the remembered session, ${appRuns.length} + ${miniRuns.length} launches (min / median / max)`);
  console.log(`  to the workspace's tree painted, ms:      ${minMedMax(appReady)}`);
  console.log(`  MiniBrowser to a small page painted, ms:  ${minMedMax(miniReady)}`);
  console.log(`  ratio of the medians: ${fixed(spread(appReady).median / spread(miniReady).median, 2)} (goal at most 1.3)`);
  console.log(`  host + web process a second later, MiB:   ${minMedMax(appMemory)}`);
  console.log(`  MiniBrowser + web process, MiB:           ${minMedMax(miniMemory)}`);
  console.log(`  ratio of the medians: ${fixed(spread(appMemory).median / spread(miniMemory).median, 2)} (goal at most 1.2)`);
  console.log(`  the same ${LEFT_ALONE_MS / 1000} s later, MiB:            ${minMedMax(appMemoryLater)}`);
  console.log(`  MiniBrowser ${LEFT_ALONE_MS / 1000} s later, MiB:             ${minMedMax(miniMemoryLater)}`);
  console.log(`  ratio of the medians: ${fixed(spread(appMemoryLater).median / spread(miniMemoryLater).median, 2)}`);
  console.log(`${machineLoad()} at the end`);
} finally {
  await app?.close();
  await service.stop();
  await authority.stop();
  await keyring.stop();
  await harness.removeHome(home);
  rmSync(pageDir, { recursive: true, force: true });
}
