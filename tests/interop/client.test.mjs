// The official Socket.IO client against the server: every transport mode, events, acks,
// broadcast, disconnects from either side, and a client that stops reading.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { io } from 'socket.io-client';
import { startServer, once, SIO_TEST_SERVER, skipUnless } from './lib/harness.mjs';
import { RawWebSocket } from './lib/rawws.mjs';

const skip = skipUnless(SIO_TEST_SERVER, 'ZS_SIO_TEST_SERVER');

function connect(server, opts = {}) {
  return io(server.url, { reconnection: false, forceNew: true, timeout: 5000, ...opts });
}

async function connected(socket) {
  if (!socket.connected) await once(socket, 'connect');
  return socket;
}

// Calls emit with an ack callback and resolves with all the ack's arguments.
function emitAck(socket, event, ...args) {
  return emitAckWithin(5000, socket, event, ...args);
}

function emitAckWithin(ms, socket, event, ...args) {
  return new Promise((resolve, reject) => {
    socket.timeout(ms).emit(event, ...args, (err, ...result) => (err ? reject(err) : resolve(result)));
  });
}

const MODES = [
  { name: 'websocket only', opts: { transports: ['websocket'] }, final: 'websocket' },
  { name: 'polling only', opts: { transports: ['polling'] }, final: 'polling' },
  { name: 'polling then upgrade', opts: {}, final: 'websocket' },
];

describe('official client', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--ping-interval', '400', '--ping-timeout', '10000']);
  });
  after(async () => {
    await server?.stop();
  });

  for (const mode of MODES) {
    test(`${mode.name}: connect, events, acks`, { timeout: 20000 }, async () => {
      const socket = connect(server, { ...mode.opts, auth: { token: 'abc' } });
      try {
        const auth = once(socket, 'auth');
        await connected(socket);
        assert.deepEqual(await auth, { token: 'abc' });
        assert.match(socket.id, /^[A-Za-z0-9_-]{20}$/);
        assert.notEqual(socket.id, socket.io.engine.id, 'the namespace id is not the session id');

        if (mode.final === 'websocket' && socket.io.engine.transport.name !== 'websocket') {
          await once(socket.io.engine, 'upgrade');
        }
        assert.equal(socket.io.engine.transport.name, mode.final);

        assert.deepEqual(await emitAck(socket, 'ping'), ['pong']);
        const back = once(socket, 'message-back', { all: true });
        socket.emit('message', 1, '2', { 3: [true] }, 'ünïcode \u0001');
        assert.deepEqual(await back, [1, '2', { 3: [true] }, 'ünïcode \u0001']);
        assert.deepEqual(await emitAck(socket, 'message-with-ack', 'a', 2, null), ['a', 2, null]);
        // An event without a handler gets no ack and leaves the connection alone.
        socket.emit('unknown-event', 1);
        assert.deepEqual(await emitAck(socket, 'ping'), ['pong']);

        // The heartbeat keeps the session up over several ping periods.
        for (let i = 0; i < 3; i++) await once(socket.io.engine, 'ping');
        assert.ok(socket.connected);
      } finally {
        socket.disconnect();
      }
    });
  }

  test('broadcast reaches every connected client', { timeout: 20000 }, async () => {
    const a = connect(server, { transports: ['websocket'] });
    const b = connect(server, { transports: ['polling'] });
    try {
      await Promise.all([connected(a), connected(b)]);
      const got = [once(a, 'broadcast'), once(b, 'broadcast')];
      a.emit('broadcast', { hello: 'all' });
      assert.deepEqual(await Promise.all(got), [{ hello: 'all' }, { hello: 'all' }]);
    } finally {
      a.disconnect();
      b.disconnect();
    }
  });

  test('client disconnect runs the disconnect handler once', { timeout: 20000 }, async () => {
    const socket = await connected(connect(server, { transports: ['websocket'] }));
    const id = socket.id;
    socket.disconnect();
    await server.waitForLine(new RegExp(`^DISCONNECT ${id} client namespace disconnect$`));
    assert.equal(server.lines.filter((l) => l.startsWith(`DISCONNECT ${id} `)).length, 1);
  });

  for (const transports of [['websocket'], ['polling']]) {
    test(`server-side disconnect over ${transports[0]}`, { timeout: 20000 }, async () => {
      const socket = await connected(connect(server, { transports }));
      const id = socket.id;
      const reason = once(socket, 'disconnect');
      socket.emit('disconnect-me');
      assert.equal(await reason, 'io server disconnect');
      await server.waitForLine(new RegExp(`^DISCONNECT ${id} server namespace disconnect$`));
    });
  }

  test('a client that stops reading is dropped, the others keep receiving', { timeout: 60000 }, async () => {
    const stalled = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
    assert.equal(stalled.status, 101);
    assert.match(await stalled.next(), /^0\{"sid":/);
    stalled.sendText('40');
    const reply = await stalled.next();
    const stalledId = JSON.parse(reply.slice(2)).sid;
    stalled.pause();

    const reader = await connected(connect(server, { transports: ['websocket'] }));
    try {
      let received = 0;
      reader.on('flood', () => received++);
      // Batches that fit the queue bound of a client that reads; 30 MB in total, more than the
      // socket buffers and the queue bound of the stalled client.
      const batches = 75;
      const batch = 4;
      for (let i = 0; i < batches; i++) {
        // The ack is queued behind the batch, so the batch has arrived when it resolves.
        assert.deepEqual(await emitAck(reader, 'flood', { count: batch, size: 100000 }), [batch]);
        if (server.lines.some((l) => l === `DISCONNECT ${stalledId} transport error`)) break;
      }
      assert.equal(received % batch, 0);
      assert.ok(received > 0);
      await server.waitForLine(new RegExp(`^DISCONNECT ${stalledId} transport error$`), 20000);
      assert.deepEqual(await emitAck(reader, 'ping'), ['pong']);
    } finally {
      reader.disconnect();
      stalled.destroy();
    }
  });

  test('volatile events: a slow client keeps only the newest queued one', { timeout: 60000 }, async () => {
    const slow = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
    await slow.next();
    slow.sendText('40');
    const slowId = JSON.parse((await slow.next()).slice(2)).sid;
    await slow.next(); // auth
    slow.pause();

    const reader = await connected(connect(server, { transports: ['websocket'] }));
    try {
      const count = 300;
      // 30 MB of events: a sanitizer build on a small machine needs more than the usual 5 s.
      assert.deepEqual(await emitAckWithin(30000, reader, 'flood', { count, size: 100000, volatile: true }), [count]);
      slow.resume();
      const seen = [];
      while (true) {
        const m = await slow.next(20000);
        if (m === '2') {
          slow.sendText('3');
          continue;
        }
        if (!m.startsWith('42["flood"')) continue;
        const n = JSON.parse(m.slice(2))[1].n;
        seen.push(n);
        if (n === count - 1) break;
      }
      assert.ok(seen.length < count, `the slow client received ${seen.length} of ${count}`);
      assert.deepEqual(seen, [...seen].sort((x, y) => x - y), 'in order');
      assert.ok(!server.lines.some((l) => l.startsWith(`DISCONNECT ${slowId} `)), 'the slow client stays connected');
    } finally {
      reader.disconnect();
      slow.destroy();
    }
  });

  test('close of every session reaches the client', { timeout: 20000 }, async () => {
    const own = await startServer(SIO_TEST_SERVER, ['--port', '0']);
    try {
      const ws = await connected(connect(own, { transports: ['websocket'] }));
      const poll = await connected(connect(own, { transports: ['polling'] }));
      const reasons = [once(ws, 'disconnect'), once(poll, 'disconnect')];
      ws.emit('close-all');
      assert.deepEqual(await Promise.all(reasons), ['transport close', 'transport close']);
    } finally {
      await own.stop();
    }
  });
});
