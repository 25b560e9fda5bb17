/// <reference types="node" />
// A process that syncs one vault the way the application does: its own vault harness (the vault's key in the
// keyring, so that the next process opens the same vault), a signed-in client of the stand-in and the sync
// engine. The fault runs kill it at chosen moments and start another to finish the work.
//
// Started as `node <bundle> '<json settings>'`; reports on standard output, one line each:
//   ready                         the vault is open and the client signed in
//   inside-baseline               (with pauseInsideBaseline) a write of the baseline's transaction went through;
//                                 the process then waits to be killed
//   result <sync result json>     after each sync
//   state <json>                  (with settle) the vault's rows and outbox once the sync finished
//   unchanged <true|false>        (with settle) whether one more sync left the rows as they were

import type { RunningService } from '../../../test-service/src/service';
import { testClient } from '../../client/testing';
import { defaultRuntime, NativeVault, SyncEngine, syncMerges, type VaultCommand, type VaultStore } from '..';
import { startVaultHarness } from './vault-harness';

export interface RunnerSettings {
  readonly origin: string;
  readonly caCertificate: string;
  readonly username: string;
  readonly password: string;
  readonly vaultDir: string;
  readonly harnessPath: string;
  /** Stop inside the baseline's transaction and wait there. */
  readonly pauseInsideBaseline?: boolean;
  /** Sync until the outbox is empty and report the state, then sync once more. */
  readonly settle?: boolean;
}

function report(line: string): void {
  process.stdout.write(`${line}\n`);
}

async function main(): Promise<void> {
  const settings = JSON.parse(process.argv[2] ?? '{}') as RunnerSettings;
  const harness = await startVaultHarness({
    executable: settings.harnessPath,
    vaultDir: settings.vaultDir,
    keyring: true,
  });
  let inBaseline = false;
  const api = {
    ...harness.api,
    async invoke(command: VaultCommand, args: Record<string, unknown>) {
      const answer = await harness.api.invoke(command, args);
      const sql = typeof args['sql'] === 'string' ? args['sql'] : '';
      if (inBaseline && (command === 'vault_run' || command === 'vault_execute') && !/^\s*BEGIN/i.test(sql)) {
        report('inside-baseline');
        await new Promise(() => undefined);
      }
      return answer;
    },
  };
  const vault = new NativeVault(api, { merges: syncMerges });
  const opened = await vault.open();
  const store: VaultStore = settings.pauseInsideBaseline
    ? new Proxy(opened, {
        get(target, name) {
          if (name !== 'applyBaseline') return Reflect.get(target, name);
          return (...args: Parameters<VaultStore['applyBaseline']>) => {
            inBaseline = true;
            return target.applyBaseline(...args);
          };
        },
      })
    : opened;

  const service = { origin: settings.origin, caCertificate: settings.caCertificate } as RunningService;
  const client = testClient(service);
  await client.auth.login(settings.username, settings.password);
  const userId = client.getSession()?.userId;
  if (userId === undefined) throw new Error('sign-in left no session');
  const engine = new SyncEngine(store, client, defaultRuntime);
  await engine.ensureUser(userId);
  report('ready');

  let result = await engine.syncFull();
  report(`result ${JSON.stringify(result)}`);
  if (settings.settle === true) {
    for (
      let attempt = 0;
      attempt < 5 && (result.status !== 'ok' || (await store.hasUnresolvedOutbox()));
      attempt += 1
    ) {
      result = await engine.syncFull();
      report(`result ${JSON.stringify(result)}`);
    }
    const rows = await store.listAllIncludingTombstones();
    report(`state ${JSON.stringify({ rows, outbox: await store.listOutbox(), meta: await store.getMeta() })}`);
    const again = await engine.syncFull();
    report(`result ${JSON.stringify(again)}`);
    const strip = (list: typeof rows) =>
      JSON.stringify(
        list.map(({ cachedAt: _cachedAt, ...row }) => row).sort((a, b) => a.nodeId.localeCompare(b.nodeId)),
      );
    report(`unchanged ${String(strip(rows) === strip(await store.listAllIncludingTombstones()))}`);
  }
  await vault.close();
  await harness.stop();
}

main().then(
  () => process.exit(0),
  (error: unknown) => {
    process.stderr.write(
      `sync runner failed: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`,
    );
    process.exit(1);
  },
);
