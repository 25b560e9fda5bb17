// Command line: starts the service and prints, one per line on standard output, where it listens
// ("origin=..."), the certificate authority to trust ("ca_file=...") and the token of the test switches
// ("control_token=..."), then "ready". It runs until interrupted, then writes its state and exits.

import { parseArgs } from 'node:util';
import { startService, type ServiceOptions } from './service.js';

const usage = `usage: npm start -- [--port N] [--data-dir DIR] [--ca-file PATH]
               [--argon2-memory KIB] [--argon2-iterations N] [--argon2-parallelism N]
               [--require-email-verification] [--quiet]`;

function wholeNumber(flag: string, value: string | undefined, minimum: number): number | undefined {
  if (value === undefined) return undefined;
  if (!/^\d+$/.test(value) || Number(value) < minimum) {
    process.stderr.write(`${flag} must be a whole number of at least ${minimum}\n${usage}\n`);
    process.exit(2);
  }
  return Number(value);
}

async function main(): Promise<void> {
  let parsed;
  try {
    parsed = parseArgs({
      options: {
        port: { type: 'string' },
        'data-dir': { type: 'string' },
        'ca-file': { type: 'string' },
        'argon2-memory': { type: 'string' },
        'argon2-iterations': { type: 'string' },
        'argon2-parallelism': { type: 'string' },
        'require-email-verification': { type: 'boolean' },
        quiet: { type: 'boolean' },
        help: { type: 'boolean' },
      },
      strict: true,
    });
  } catch (error: unknown) {
    process.stderr.write(`${error instanceof Error ? error.message : String(error)}\n${usage}\n`);
    process.exit(2);
  }
  const v = parsed.values;
  if (v.help === true) {
    process.stdout.write(`${usage}\n`);
    return;
  }
  const port = wholeNumber('--port', v.port, 0);
  if (port !== undefined && port > 65535) {
    process.stderr.write(`--port must be at most 65535\n${usage}\n`);
    process.exit(2);
  }
  const argon2Memory = wholeNumber('--argon2-memory', v['argon2-memory'], 1024);
  const argon2Iterations = wholeNumber('--argon2-iterations', v['argon2-iterations'], 1);
  const argon2Parallelism = wholeNumber('--argon2-parallelism', v['argon2-parallelism'], 1);
  const options: ServiceOptions = {
    ...(port !== undefined ? { port } : {}),
    ...(v['data-dir'] !== undefined ? { dataDir: v['data-dir'] } : {}),
    ...(v['ca-file'] !== undefined ? { caPath: v['ca-file'] } : {}),
    serverConfig: {
      ...(argon2Memory !== undefined ? { argon2Memory } : {}),
      ...(argon2Iterations !== undefined ? { argon2Iterations } : {}),
      ...(argon2Parallelism !== undefined ? { argon2Parallelism } : {}),
    },
    requireEmailVerification: v['require-email-verification'] === true,
    ...(v.quiet === true ? {} : { log: (line: string) => process.stderr.write(`${line}\n`) }),
  };
  const started = await startService(options);
  if (!started.ok) {
    process.stderr.write(`[test-service] ${started.reason}\n`);
    process.exit(1);
  }
  const service = started.service;
  process.stdout.write(
    `origin=${service.origin}\nca_file=${service.caPath}\ncontrol_token=${service.controlToken}\n` +
      `update_pubkey=${service.updatePublicKey}\nready\n`,
  );
  const stop = () => {
    void service.close().then(() => process.exit(0));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

void main();
