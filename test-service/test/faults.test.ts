import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  controlRequest,
  createClient,
  newNodeBody,
  record,
  signedInAccount,
  startTestService,
  textOf,
  type TestClient,
} from './harness.js';

async function exists(client: TestClient, nodeId: unknown): Promise<boolean> {
  const answer = await client.request('GET', api(`/nodes/${textOf(nodeId)}`));
  return answer.status === 200;
}

describe('fault switch', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('answers the next matching request with the chosen status and code, before or after applying it', async () => {
    const { client } = await signedInAccount(service);
    const cases = [
      { moment: 'before', applied: false },
      { moment: 'after', applied: true },
    ] as const;
    for (const { moment, applied } of cases) {
      service.faults.arm({
        method: 'POST',
        route: '/nodes',
        moment,
        action: { kind: 'answer', status: 500, code: 'INTERNAL_ERROR' },
      });
      const body = newNodeBody();
      const answer = await client.request('POST', api('/nodes'), body);
      assert.equal(answer.status, 500, moment);
      assert.equal(answer.body['code'], 'INTERNAL_ERROR');
      assert.equal(await exists(client, body['node_id']), applied, moment);
      // Fired once: the next request is served normally.
      assert.equal((await client.request('POST', api('/nodes'), newNodeBody())).status, 201);
    }
  });

  it('drops the connection without an answer, and lets matching requests pass first when told to', async () => {
    const { client } = await signedInAccount(service);
    service.faults.arm({ method: 'POST', route: '/nodes', skip: 2, moment: 'after', action: { kind: 'drop' } });
    const bodies = [newNodeBody(), newNodeBody(), newNodeBody()];
    assert.equal((await client.request('GET', api('/nodes/tree'))).status, 200, 'other routes do not match');
    assert.equal((await client.request('POST', api('/nodes'), bodies[0])).status, 201);
    assert.equal((await client.request('POST', api('/nodes'), bodies[1])).status, 201);
    await assert.rejects(client.request('POST', api('/nodes'), bodies[2]), /socket hang up|ECONNRESET/);
    assert.equal(await exists(client, bodies[2]?.['node_id']), true, 'applied before the drop');
    assert.equal(service.faults.armed(), 0);
  });

  it('holds a request until released; held before, nothing is applied meanwhile', async () => {
    const { client } = await signedInAccount(service);
    service.faults.arm({ method: 'POST', route: '/nodes', moment: 'before', action: { kind: 'hold' } });
    const body = newNodeBody();
    const answer = client.request('POST', api('/nodes'), body);
    await service.faults.whenHeld();
    assert.equal(await exists(client, body['node_id']), false);
    service.faults.release();
    assert.equal((await answer).status, 201);
    assert.equal(await exists(client, body['node_id']), true);
  });

  it('is armed over HTTPS with the control token, and refuses a malformed rule', async () => {
    const { client } = await signedInAccount(service);
    const control = createClient(service);
    const armed = await controlRequest(control, service, 'fault', {
      method: 'PATCH',
      route: '/nodes/:id',
      moment: 'before',
      action: 'answer',
      status: 403,
      code: 'TREE_DEPTH_EXCEEDED',
      message: 'Maximum tree depth limit exceeded',
    });
    assert.equal(armed.status, 200, JSON.stringify(armed.body));
    const created = record((await client.request('POST', api('/nodes'), newNodeBody())).body['node']);
    const refused = await client.request('PATCH', api(`/nodes/${textOf(created['node_id'])}`), {
      label_encrypted: 'aa',
      label_iv: 'bb',
      expected_version: 1,
    });
    assert.equal(refused.status, 403);
    assert.equal(refused.body['message'], 'Maximum tree depth limit exceeded');

    for (const bad of [
      { moment: 'sometime', action: 'drop' },
      { moment: 'before', action: 'explode' },
      { moment: 'before', action: 'answer', code: 'X' },
    ]) {
      assert.equal((await controlRequest(control, service, 'fault', bad)).status, 400, JSON.stringify(bad));
    }
    assert.equal((await control.request('POST', '/__test/fault', { moment: 'before', action: 'drop' })).status, 403);
    assert.equal((await controlRequest(control, service, 'fault-clear', {})).body['armed'], 0);
  });
});
