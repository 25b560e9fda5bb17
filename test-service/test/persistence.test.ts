import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startService } from '../src/service.js';
import { api, createClient, createNode, record, signedInAccount, signIn, startTestService, textOf } from './harness.js';

describe('persistence', () => {
  let dataDir: string;
  before(async () => {
    dataDir = await mkdtemp(join(tmpdir(), 'qm-test-service-data-'));
  });
  after(() => rm(dataDir, { recursive: true, force: true }));

  it('keeps accounts, sessions, nodes and the change sequence across a restart', async () => {
    const first = await startTestService({ dataDir: join(dataDir, 'restart') });
    const { client, account } = await signedInAccount(first);
    const node = await createNode(client, { withContent: true });
    const before = await client.request('GET', api(`/nodes/${textOf(node['node_id'])}?include_content=true`));
    const latest = (await client.request('GET', api('/nodes/changes?since=0'))).body['latest_change_seq'] as number;
    await first.close();

    const second = await startTestService({ dataDir: join(dataDir, 'restart') });
    try {
      const again = createClient(second);
      for (const [name, cookie] of client.cookies) again.cookies.set(name, { ...cookie });
      assert.equal((await again.request('GET', api('/users/me'))).status, 200, 'the session cookie still works');
      const after = await again.request('GET', api(`/nodes/${textOf(node['node_id'])}?include_content=true`));
      assert.deepEqual(after.body, before.body);

      const later = await createNode(again);
      const { body } = await again.request('GET', api(`/nodes/changes?since=${latest}`));
      const changes = (body['changes'] as unknown[]).map(record);
      assert.deepEqual(
        changes.map((c) => c['node_id']),
        [later['node_id']],
      );
      assert.ok((changes[0]?.['change_seq'] as number) > latest);
      assert.equal((await signIn(createClient(second), account.username, account.password)).status, 200);
    } finally {
      await second.close();
    }
  });

  it('writes the state file privately and without the session tokens themselves', async () => {
    const directory = join(dataDir, 'private');
    const service = await startTestService({ dataDir: directory });
    const { client } = await signedInAccount(service);
    await service.close();
    const file = join(directory, 'state.json');
    assert.equal((await stat(file)).mode & 0o777, 0o600);
    const text = await readFile(file, 'utf8');
    for (const [name, cookie] of client.cookies) assert.ok(!text.includes(cookie.value), name);
  });

  it('refuses to start on a state file it cannot read, and leaves the file as it was', async () => {
    const directory = join(dataDir, 'corrupt');
    const service = await startTestService({ dataDir: directory });
    await service.close();
    const file = join(directory, 'state.json');
    const damaged = (await readFile(file, 'utf8')).slice(0, 40);
    await writeFile(file, damaged);

    const started = await startService({ dataDir: directory });
    assert.equal(started.ok, false);
    assert.equal(await readFile(file, 'utf8'), damaged);
  });

  it('refuses a second service on a data directory in use', async () => {
    const directory = join(dataDir, 'shared');
    const first = await startTestService({ dataDir: directory });
    try {
      const second = await startService({ dataDir: directory });
      assert.equal(second.ok, false);
    } finally {
      await first.close();
    }
    const third = await startTestService({ dataDir: directory });
    await third.close();
  });
});

describe('command line', () => {
  it('prints the origin, the CA file and the control token, serves HTTPS and stops cleanly', async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'qm-test-service-cli-'));
    const main = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'main.js');
    const child = spawn(process.execPath, [main, '--port', '0', '--data-dir', dataDir, '--quiet'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      const printed = new Map<string, string>();
      for await (const line of createInterface({ input: child.stdout })) {
        if (line === 'ready') break;
        const equals = line.indexOf('=');
        printed.set(line.slice(0, equals), line.slice(equals + 1));
      }
      const origin = printed.get('origin') ?? '';
      const caFile = printed.get('ca_file') ?? '';
      assert.match(origin, /^https:\/\/127\.0\.0\.1:\d+$/);
      assert.equal(caFile, join(dataDir, 'ca.pem'));
      assert.match(printed.get('control_token') ?? '', /^[0-9a-f]{64}$/);

      const ca = await readFile(caFile, 'utf8');
      const version = await new Promise<number>((resolve, reject) => {
        request(`${origin}/api/version`, { ca }, (response) => {
          response.resume();
          resolve(response.statusCode ?? 0);
        })
          .on('error', reject)
          .end();
      });
      assert.equal(version, 200);
    } finally {
      const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
      child.kill('SIGTERM');
      assert.equal(await exited, 0);
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
