// What the benchmarks that drive the real application share: spreads of figures, the machine's load, the stand-in
// account helper (standin_account.mjs under vite-node), resident memory of a host and its web processes, and a launch
// timed by the start-up probe (startup_probe.cpp, preloaded) until a screen is painted.

import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const MINIBROWSER = process.env.QM_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const STARTUP_PROBE = process.env.QM_STARTUP_PROBE ?? join(ROOT, 'build/test/bench/libqm_startup_probe.so');

export function spread(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

export const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : String(value));

export const machineLoad = () => `load average ${loadavg().map((value) => value.toFixed(1)).join(' ')}`;

// Runs standin_account.mjs against the stand-in; resolves with its JSON answer.
export function accountHelper(service, operation, username, ...rest) {
  const web = join(ROOT, 'web');
  return new Promise((resolvePromise, reject) => {
    execFile(
      join(web, 'node_modules/.bin/vite-node'),
      ['../bench/standin_account.mjs', service.origin, service.caFile, operation, username, ...rest.map(String)],
      { cwd: web, maxBuffer: 16 * 1024 * 1024, timeout: 1_800_000 },
      (error, stdout, stderr) => {
        if (error) return reject(new Error(`standin_account ${operation}: ${stderr || error.message}`));
        const line = stdout.trim().split('\n').at(-1);
        resolvePromise(JSON.parse(line));
      },
    );
  });
}

function statOf(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = text.lastIndexOf(')');
  return { name: text.slice(text.indexOf('(') + 1, close), parent: Number(text.slice(close + 2).split(' ')[1]) };
}

function residentKib(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return line === undefined ? 0 : Number(line.split(/\s+/)[1]);
}

// Resident memory in MiB of the host and of the WebKit web processes below it (a sandbox helper may sit between):
// { host, web, total }.
export function hostAndWebMib(host) {
  let web = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const self = statOf(Number(entry));
      if (!self.name.startsWith('WebKitWebProces')) continue;
      for (let up = self.parent; up > 1; up = statOf(up).parent) {
        if (up === host) {
          web += residentKib(Number(entry));
          break;
        }
      }
    } catch {
      // ended while we looked
    }
  }
  const hostKib = residentKib(host);
  return { host: hostKib / 1024, web: web / 1024, total: (hostKib + web) / 1024 };
}

// Starts `command` with the start-up probe preloaded and times it from the launch until an element matching
// `selector` is in its page and painted; `settleMs` later reads the resident memory of it and its web processes,
// and, with `laterMs`, that much later again (memoryLater), then ends it (SIGKILL, as the start-up benchmark does) and
// waits until it has gone. Resolves { readyMs, memory, memoryLater } (readyMs null when the screen did not come
// within `limitMs`).
export function probedLaunch(command, args, { env, selector, settleMs = 1000, laterMs = null, limitMs = 60_000 }) {
  const started = performance.now();
  const child = spawn(command, args, {
    env: { ...env, LD_PRELOAD: STARTUP_PROBE, QM_STARTUP_PROBE_FD: '3', QM_STARTUP_PROBE_SELECTOR: selector },
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const ended = new Promise((resolvePromise) => child.once('exit', resolvePromise));
  return new Promise((resolvePromise, reject) => {
    let pending = '';
    let done = false;
    const finish = async (readyMs) => {
      if (done) return;
      done = true;
      clearTimeout(limit);
      let memory = null;
      let memoryLater = null;
      if (readyMs !== null) {
        await new Promise((wait) => setTimeout(wait, settleMs));
        memory = hostAndWebMib(child.pid);
        if (laterMs !== null) {
          await new Promise((wait) => setTimeout(wait, laterMs));
          memoryLater = hostAndWebMib(child.pid);
        }
      }
      child.kill('SIGKILL');
      await ended;
      resolvePromise({ readyMs, memory, memoryLater, errors });
    };
    const limit = setTimeout(() => finish(null), limitMs);
    child.once('error', reject);
    child.stdio[3].on('data', (chunk) => {
      const at = performance.now() - started;
      pending += chunk;
      if (pending.split('\n').includes('ready')) finish(at);
    });
    child.once('exit', () => finish(null));
  });
}

