import { call, listen, report, sleep } from './util.js';

// The page side of a real file drag onto this window's view: it listens to the host's drag events the way the
// front end does (targeted at this window), tells the test it is ready to be dragged onto, and checks what arrived
// against the file and release point the test names in the query.
const query = new URLSearchParams(location.search);
const expectedPaths = JSON.parse(query.get('paths'));
const otherPath = query.get('other');
const release = { x: Number(query.get('x')), y: Number(query.get('y')) };

const results = {};
const seen = [];
function check(name, ok, detail = JSON.stringify(seen)) {
  results[name] = { ok: Boolean(ok), detail };
}

const isPosition = (p) => Number.isInteger(p?.x) && Number.isInteger(p?.y);
const samePaths = (paths) => JSON.stringify(paths) === JSON.stringify(expectedPaths);

function checkEvents() {
  const names = seen.map(({ event }) => event);
  const [enter] = seen;
  const drop = seen.at(-1);
  const between = seen.slice(1, -1);
  check('the drag enters first, carrying exactly the dragged paths',
    enter?.event === 'drag-enter' && samePaths(enter.payload?.paths) && isPosition(enter.payload?.position));
  check('the drag moves over the view before the drop, with positions only', between.length > 0 &&
    between.every(({ event, payload }) => event === 'drag-over' && isPosition(payload?.position) &&
      Object.keys(payload).length === 1));
  check('the drop comes last, carrying exactly the dragged paths',
    drop?.event === 'drag-drop' && samePaths(drop.payload?.paths));
  check('the drop is at the release point in physical pixels',
    drop?.payload?.position?.x === release.x * devicePixelRatio &&
      drop?.payload?.position?.y === release.y * devicePixelRatio);
  check('no leave is reported for a drag that dropped', !names.includes('drag-leave'));
}

// The dropped files may be captured, once; a file the host never handed to this window may not.
async function captureSuite(dropped) {
  const rule = 'CAPTURE_UNSUPPORTED: only files handed to this window';
  await call('capture_prepare', { userId: 'u1' });
  const other = await call('capture_paths', { paths: [otherPath] });
  check('a path that was never dropped is refused', other.status === 400 && other.body.startsWith(rule), other);
  const first = await call('capture_paths', { paths: dropped });
  check('the dropped files are captured, the one not named in UTF-8 too',
    first.status === 200 && typeof first.body === 'string', first);
  const again = await call('capture_paths', { paths: dropped.slice(0, 1) });
  check('a dropped file is captured only once', again.status === 400 && again.body.startsWith(rule), again);
}

async function dropSuite() {
  let dropped;
  const dropArrived = new Promise((resolve) => {
    dropped = resolve;
  });
  for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
    await listen(name, (event, payload) => {
      seen.push({ event, payload });
      if (event === 'drag-drop') dropped();
    }, 'main');
  }
  await call('plugin:test|drop_ready');
  await dropArrived;
  await sleep(150); // a stray "drag-leave" after the drop would be sent from an idle callback by now
  checkEvents();
  await captureSuite(seen.at(-1)?.payload?.paths ?? []);
  await report('drop', results);
}

dropSuite().catch((error) => {
  check('the suite ran to its end', false, String(error?.stack ?? error));
  return report('failed', results);
});
