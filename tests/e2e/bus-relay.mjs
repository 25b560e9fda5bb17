// A relay in front of a message bus, run as an ordinary user: clients connect to its socket and reach the bus as
// that user. polkit grants root everything without asking its rules, and the end-to-end tests run as root, so the
// application reaches the private system bus through this relay for polkit to see an ordinary user.
//
//   node bus-relay.mjs <listen socket> <bus socket>      (prints "ready" once it listens)
//
// The relay rewrites the client's EXTERNAL identity to its own user and declines passing file descriptors, which
// a byte relay cannot carry; after BEGIN it passes bytes through unchanged.
import { createConnection, createServer } from 'node:net';

const [listenPath, busPath] = process.argv.slice(2);
const ownIdentity = Buffer.from(String(process.getuid())).toString('hex');

function relay(client) {
  const bus = createConnection(busPath);
  let handshake = '';
  let begun = false;
  const fromClient = (chunk) => {
    if (begun) {
      bus.write(chunk);
      return;
    }
    handshake += chunk.toString('latin1');
    for (let end = handshake.indexOf('\r\n'); end >= 0 && !begun; end = handshake.indexOf('\r\n')) {
      let line = handshake.slice(0, end);
      handshake = handshake.slice(end + 2);
      // The credentials byte the client sends first; the bus takes this connection's own.
      const nul = line.startsWith('\0');
      if (nul) line = line.slice(1);
      if (/^AUTH EXTERNAL [0-9a-fA-F]+$/.test(line)) line = `AUTH EXTERNAL ${ownIdentity}`;
      else if (/^DATA [0-9a-fA-F]+$/.test(line)) line = `DATA ${ownIdentity}`;
      else if (line === 'NEGOTIATE_UNIX_FD') {
        client.write('ERROR\r\n');
        continue;
      }
      bus.write(Buffer.from(`${nul ? '\0' : ''}${line}\r\n`, 'latin1'));
      if (line === 'BEGIN') {
        begun = true;
        if (handshake) bus.write(Buffer.from(handshake, 'latin1'));
        handshake = '';
      }
    }
  };
  client.on('data', fromClient);
  bus.on('data', (chunk) => client.write(chunk));
  const end = () => {
    client.destroy();
    bus.destroy();
  };
  client.on('close', end);
  bus.on('close', end);
  client.on('error', end);
  bus.on('error', end);
}

createServer(relay).listen(listenPath, () => process.stdout.write('ready\n'));
process.on('SIGTERM', () => process.exit(0));
