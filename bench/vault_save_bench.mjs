// Saving one note into a vault of 10,000 notes in the real web view, through the page's real path (the repository's
// update, the offline store, the bridge and the host's vault, with the application's key in a keyring of its own),
// as the editor saves while the user types (each round saves one note of its own --saves times), against the same
// statements run by the raw engine in one transaction on the same file (qm_vault_save_baseline). Prints the mean and
// worst save, those of the rounds' first saves apart, min / median / max of the rounds' means, the ratio and the
// goal. Never fails on a speed figure. With --signed-in, each save starts the sync as in the application, against a
// service in the page that answers at once (the sync's vault work without the network); the next save follows once
// that sync ended, and only the saves are timed.
//
// Needs a display and a session bus; from the repository's root, after building into build/test:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/vault_save_bench.mjs [--rounds 5]
//   [--saves 50] [--notes 10000] [--signed-in]
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench), QM_VAULT_SAVE_BASELINE the
// baseline (default build/test/bench/qm_vault_save_baseline).

import { spawnSync } from 'node:child_process';
import { readdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/tests/qm_browser_bench');
const baseline = process.env.QM_VAULT_SAVE_BASELINE ?? join(root, 'build/test/bench/qm_vault_save_baseline');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');
const { startKeyring } = await import('../tests/e2e/harness.mjs');

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    saves: { type: 'string', default: '50' },
    notes: { type: 'string', default: '10000' },
    'signed-in': { type: 'boolean', default: false },
  },
});
const [rounds, saves, notes] = [values.rounds, values.saves, values.notes].map(Number);
if (![rounds, saves, notes].every((value) => Number.isInteger(value) && value >= 1)) {
  console.error('usage: vault_save_bench.mjs [--rounds N] [--saves N] [--notes N] (each at least 1) [--signed-in]');
  process.exit(2);
}

const mean = (times) => times.reduce((sum, time) => sum + time, 0) / times.length;
const sorted = (times) => [...times].sort((a, b) => a - b);
const ms = (value) => `${value.toFixed(2)} ms`;
const spread = (times) => {
  const order = sorted(times);
  return `min ${ms(order[0])} / median ${ms(order[Math.floor(order.length / 2)])} / max ${ms(order.at(-1))}`;
};

// The vault directory the application made in the bench's home.
function findVault(directory) {
  for (const name of readdirSync(directory)) {
    const path = join(directory, name);
    if (!statSync(path).isDirectory()) continue;
    if (name === 'offline-vault') return path;
    const found = findVault(path);
    if (found) return found;
  }
  return null;
}

const keyring = await startKeyring();
try {
  const bench = await openBench({ env: keyring.env });
  let page;
  let raw;
  try {
    await bench.session.setTimeouts({ script: 10 * 60 * 1000 });
    await bench.show('media');
    page = await bench.run('benchmark-vault-save', { notes, saves, rounds, signedIn: values['signed-in'] });
    const vault = findVault(join(bench.home, 'data'));
    if (!vault) throw new Error('the application made no offline vault');
    const statementsFile = join(bench.home, 'save-statements.json');
    writeFileSync(statementsFile, JSON.stringify(page.statements));
    raw = [];
    for (let round = 0; round < rounds; round += 1) {
      const run = spawnSync(baseline, [vault, statementsFile, String(saves)], {
        env: { ...process.env, ...keyring.env },
        encoding: 'utf8',
      });
      if (run.status !== 0) throw new Error(`the baseline failed: ${run.stderr}`);
      raw.push(JSON.parse(run.stdout).times);
    }
  } finally {
    await bench.close();
  }

  const all = page.times.flat();
  const rawAll = raw.flat();
  const writes = page.commands.filter((command) => command !== 'vault_query');
  const mode = page.signedIn ? 'signed in, a sync after each save' : 'signed out';
  console.log(`Saving one note into a vault of ${page.notes} notes, ${saves} saves in each of ${rounds} rounds (${mode}):`);
  const reads = page.statements.filter((statement) => statement.read === true).length;
  const batch = `${page.statements.length - reads} statements and ${reads} read in the batch`;
  console.log(`  commands of a round's first save: ${(page.firstCommands ?? []).join(', ')}`);
  console.log(`  commands of its last save: ${page.commands.join(', ')} (${batch})`);
  console.log(`  page (repository update over the bridge): mean ${ms(mean(all))}, worst ${ms(Math.max(...all))}`);
  const firsts = page.times.map((round) => round[0]);
  const later = page.times.flatMap((round) => round.slice(1));
  console.log(`    first saves of a note: mean ${ms(mean(firsts))}, worst ${ms(Math.max(...firsts))}`);
  if (later.length > 0)
    console.log(`    later saves of the same note: mean ${ms(mean(later))}, worst ${ms(Math.max(...later))}`);
  console.log(`    round means: ${spread(page.times.map(mean))}; round worsts: ${spread(page.times.map((t) => Math.max(...t)))}`);
  console.log(`  raw engine (the batch's statements and read in one transaction, each compiled once): mean ${ms(mean(rawAll))}, worst ${ms(Math.max(...rawAll))}`);
  console.log(`    round means: ${spread(raw.map(mean))}`);
  console.log(`  ratio of the means, page / raw engine = ${(mean(all) / mean(rawAll)).toFixed(2)}`);
  console.log(`  write commands per save: ${writes.length} (${writes.join(', ')})`);
  if (page.signedIn && page.syncTimes?.length > 0)
    console.log(`  the sync after a save, from the save's answer: mean ${ms(mean(page.syncTimes))}, ${spread(page.syncTimes)}; its last sent ${page.syncCommands.length} commands`);
  console.log(`  goal: mean <= 5 ms (${mean(all) <= 5 ? 'met' : 'not met'}), worst <= 20 ms (${Math.max(...all) <= 20 ? 'met' : 'not met'})`);
} finally {
  await keyring.stop();
}
