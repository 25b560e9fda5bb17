// Another device of the test's account: the project's own service client (web/client/testing/other-device.ts)
// bundled for Node with the front end's esbuild, then signed in to the stand-in in the test's process.

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');

let loaded = null;
async function clientModule() {
  loaded ??= (async () => {
    const esbuild = createRequire(join(WEB, 'package.json'))('esbuild');
    const dir = mkdtempSync(join(tmpdir(), 'qm-e2e-other-device-'));
    try {
      const outfile = join(dir, 'other-device.mjs');
      await esbuild.build({
        entryPoints: [join(WEB, 'client', 'testing', 'other-device.ts')],
        bundle: true,
        platform: 'node',
        format: 'esm',
        target: 'node20',
        outfile,
        logLevel: 'error',
      });
      return await import(pathToFileURL(outfile).href);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  })();
  return loaded;
}

const elsewhere = (service, identifier, password) => ({
  origin: service.origin,
  caPem: readFileSync(service.caFile, 'utf8'),
  identifier,
  password,
});

// Signs in as another device of the account on the stand-in (startStandIn's service). Resolves with findNote,
// content, setContent, updateSettings and signOut (see other-device.ts).
export async function signInElsewhere(service, identifier, password) {
  return (await clientModule()).signInElsewhere(elsewhere(service, identifier, password));
}

// Registers an account (identifier: its e-mail address) from another device and signs in there.
export async function registerElsewhere(service, { identifier, username, password }) {
  return (await clientModule()).registerElsewhere({ ...elsewhere(service, identifier, password), username });
}
