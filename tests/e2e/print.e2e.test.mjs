// Printing from the real application: the page hands its print document to the host, the command answers once the
// document has loaded in the hidden print view, and the system print dialog then opens over the main window; a
// press of Escape closes it and the application carries on.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { desktopScreenshot, eventually, invokeCommand, openApp, screenshotFolder, windowShown, x11 } from './harness.mjs';

const TEST = 'print';

const DOCUMENT =
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>A &amp; &lt;b&gt;</title></head>' +
  '<body><h1>A &amp; &lt;b&gt;</h1><p>Printed from the end-to-end test.</p></body></html>';

test('print_html answers, then the print dialog opens over the main window and Escape closes it', async (t) => {
  const app = await openApp({ test: TEST, standIn: false });
  t.after(() => app.close());
  const screens = screenshotFolder(TEST);

  const began = Date.now();
  assert.equal(await invokeCommand(app, 'print_html', { html: DOCUMENT }), null);
  assert.ok(Date.now() - began >= 400, 'the answer waits for the load and the settling time');
  await eventually('the print dialog', async () => (windowShown('Print') ? true : undefined));
  await desktopScreenshot(screens, 'print-dialog', 'Print');

  x11('pointer', 'Print');
  x11('keys', 'Escape');
  await eventually('the dialog closed', async () => (windowShown('Print') ? undefined : true));
  assert.equal(await app.run('return 1 + 1;'), 2, 'the page still answers');
  assert.match(
    await invokeCommand(app, 'print_html', { html: DOCUMENT.replace('</body>', '<p>again</p></body>') }).then(
      () => 'answered',
      (error) => String(error),
    ),
    /answered/,
  );
  await eventually('the second dialog', async () => (windowShown('Print') ? true : undefined));
  x11('pointer', 'Print');
  x11('keys', 'Escape');
  await eventually('the second dialog closed', async () => (windowShown('Print') ? undefined : true));
});
