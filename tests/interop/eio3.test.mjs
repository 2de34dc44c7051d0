// Clients of Socket.IO 2.x (Engine.IO v3, Socket.IO protocol v4): the official socket.io-client
// 2.x against the whole program and against the test server, on long-polling, WebSocket and
// polling upgraded to WebSocket; then the v3 wire seen without a client library.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import ioV2 from 'socket.io-client-v2';
import { startServer, SIO_TEST_SERVER, skipUnless } from './lib/harness.mjs';
import { RawWebSocket } from './lib/rawws.mjs';
import { delay, makeHome, startProgram, stopProgram } from './lib/program.mjs';

const MODES = [
  ['polling', ['polling'], 'polling'],
  ['websocket', ['websocket'], 'websocket'],
  ['upgrade', ['polling', 'websocket'], 'websocket'],
];

// Connects a 2.x client; resolves once the server's CONNECT arrived. `options` go to the
// client as they are (localAddress, agent).
function connectV2(url, transports, options = {}) {
  const socket = ioV2(url, { transports, reconnection: false, forceNew: true, ...options });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no connect within 10 s')), 10000);
    socket.once('connect', () => {
      clearTimeout(timer);
      resolve(socket);
    });
    socket.once('connect_error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

// The 2.x client keeps "ping" and "pong" as names of its own heartbeat events, so
// socket.emit("ping", cb) never leaves it. This sends the same EVENT packet through the
// client's own encoder and transport and registers the ack as emit() does.
function emitReserved(socket, args, timeoutMs = 5000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ack for ${args[0]} within ${timeoutMs} ms`)), timeoutMs);
    const id = socket.ids++;
    socket.acks[id] = (...answer) => {
      clearTimeout(timer);
      resolve(answer);
    };
    socket.packet({ type: 2, data: args, id });
  });
}

// Resolves with the first event `name` whose payload passes `accept`, or null after `ms`.
function nextEvent(socket, name, ms, accept = () => true) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      socket.off(name, on);
      resolve(null);
    }, ms);
    function on(payload) {
      if (!accept(payload)) return;
      clearTimeout(timer);
      socket.off(name, on);
      resolve(payload);
    }
    socket.on(name, on);
  });
}

// Waits until the engine runs on `name` (an upgrade completes shortly after the connect).
async function onTransport(socket, name) {
  for (let i = 0; i < 100 && socket.io.engine.transport.name !== name; i++) await delay(50);
  assert.equal(socket.io.engine.transport.name, name);
}

const onRequest = (s) => !('frame_time' in s);
const periodic = (s) => 'frame_time' in s;

describe('socket.io-client 2.x against the program', () => {
  let home;
  let workdir;
  let program;
  let url;
  before(async () => {
    home = makeHome();
    workdir = makeHome();
    program = await startProgram({ home: home.dir, cwd: workdir.dir });
    url = `http://127.0.0.1:${program.port}`;
  });
  after(async () => {
    const { code } = await stopProgram(program);
    home.cleanup();
    workdir.cleanup();
    assert.equal(code, 0);
  });

  for (const [mode, transports, final] of MODES) {
    test(`${mode}: hardware_update, ping, request_data and set_game_name`, async () => {
      const socket = await connectV2(url, transports);
      try {
        await onTransport(socket, final);
        const snapshot = await nextEvent(socket, 'hardware_update', 5000, periodic);
        assert.ok(snapshot, 'no hardware_update within 5 s');
        assert.ok(snapshot.client_count >= 1);
        assert.ok(snapshot.ram.total_gb > 0);

        assert.deepEqual(await emitReserved(socket, ['ping']), ['pong']);

        const answer = nextEvent(socket, 'hardware_update', 12000, onRequest);
        socket.emit('request_data');
        const s = await answer;
        assert.ok(s, 'no on-request snapshot within 12 s');
        assert.equal(s.rtss_connected, false);
        assert.equal(s.game, '');

        const name = `Spiel ${mode} é😀`;
        const updated = nextEvent(socket, 'game_name_updated', 5000);
        socket.emit('set_game_name', { executable: `Game-${mode}.EXE`, name });
        assert.deepEqual(await updated, { executable: `Game-${mode}.EXE`, name });
        const stored = JSON.parse(readFileSync(path.join(workdir.dir, 'custom_game_names.json'), 'utf8'));
        assert.equal(stored[`game-${mode}.exe`], name);
        // Still the same session: the transport never dropped.
        assert.equal(socket.connected, true);
        assert.equal(socket.io.engine.transport.name, final);
      } finally {
        socket.close();
      }
    });
  }

  test('a 2.x client and a 4.x client side by side both count and both hear game_name_updated', async () => {
    const { io } = await import('socket.io-client');
    const old = await connectV2(url, ['websocket']);
    const current = io(url, { transports: ['websocket'], reconnection: false, forceNew: true });
    try {
      await new Promise((resolve, reject) => {
        current.once('connect', resolve);
        current.once('connect_error', reject);
      });
      assert.ok(await nextEvent(old, 'hardware_update', 5000, (s) => periodic(s) && s.client_count === 2));
      const a = nextEvent(old, 'game_name_updated', 5000);
      const b = nextEvent(current, 'game_name_updated', 5000);
      current.emit('set_game_name', { executable: 'Both.exe', name: 'Both' });
      assert.deepEqual(await a, { executable: 'Both.exe', name: 'Both' });
      assert.deepEqual(await b, { executable: 'Both.exe', name: 'Both' });
    } finally {
      old.close();
      current.close();
    }
  });
});

// GET /api/server-info from `localAddress`.
function serverInfo(port, localAddress) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/server-info', localAddress, agent: false, timeout: 5000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (body += d));
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(body)) : reject(new Error(`server-info: ${res.statusCode} ${body}`))));
    });
    req.on('timeout', () => req.destroy(new Error('server-info: no answer within 5 s')));
    req.on('error', reject);
  });
}

// Polls /api/server-info until it counts `want` clients (at most `tries` times, 100 ms apart);
// returns the last count seen.
async function clientsSettleAt(port, localAddress, want, tries = 50) {
  let clients;
  for (let i = 0; i < tries; i++) {
    ({ clients } = await serverInfo(port, localAddress));
    if (clients === want) break;
    await delay(100);
  }
  return clients;
}

// A 2.x client is in "/" from its handshake on and sends nothing but its heartbeat. Enough of
// them must not keep later clients out (the server bounds only the sessions still waiting for
// their CONNECT, 256 of them), and the client count must follow them in and out.
// Under Wine the Windows build serves the same 300, in a few seconds as well.
const LISTENERS = 300;
// The listeners come from several loopback addresses, a few per address, as from many phones;
// the 4.x client and the server-info requests from an address of their own.
const LISTENER_ADDRESSES = Array.from({ length: 20 }, (_, i) => `127.0.0.${10 + i}`);
const OWN_ADDRESS = '127.0.0.2';
const CONNECT_BATCH = 25;

describe('many socket.io-client 2.x listeners against the program', () => {
  let home;
  let program;
  let url;
  before(async () => {
    home = makeHome();
    program = await startProgram({ home: home.dir, cwd: home.dir });
    url = `http://127.0.0.1:${program.port}`;
  });
  after(async () => {
    const { code } = await stopProgram(program);
    home.cleanup();
    assert.equal(code, 0);
  });

  test(`${LISTENERS} listening 2.x clients leave room: a 4.x client connects at once, the counts follow them`, { timeout: 120000 }, async (t) => {
    const { io } = await import('socket.io-client');
    // Polling clients reach the server through an agent bound to their address.
    const agents = new Map(LISTENER_ADDRESSES.map((a) => [a, new http.Agent({ localAddress: a, keepAlive: true })]));
    const listeners = [];
    let current;
    try {
      for (let start = 0; start < LISTENERS; start += CONNECT_BATCH) {
        const batch = [];
        for (let i = start; i < Math.min(start + CONNECT_BATCH, LISTENERS); i++) {
          const [mode, transports] = MODES[i % MODES.length];
          const localAddress = LISTENER_ADDRESSES[i % LISTENER_ADDRESSES.length];
          batch.push(
            connectV2(url, transports, { localAddress, agent: transports.includes('polling') ? agents.get(localAddress) : false }).then(
              (socket) => ({ socket, mode }),
              (e) => { throw new Error(`2.x listener ${i} (${mode}, from ${localAddress}) did not connect: ${e.message}`); },
            ),
          );
        }
        const settled = await Promise.allSettled(batch);
        for (const r of settled) if (r.status === 'fulfilled') listeners.push(r.value);
        const failed = settled.find((r) => r.status === 'rejected');
        if (failed) throw failed.reason;
      }
      assert.equal(listeners.length, LISTENERS);
      assert.equal((await serverInfo(program.port, OWN_ADDRESS)).clients, LISTENERS);

      const asked = performance.now();
      current = io(url, { transports: ['websocket'], reconnection: false, forceNew: true, localAddress: OWN_ADDRESS });
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the 4.x client did not connect within 1 s')), 1000);
        current.once('connect', () => { clearTimeout(timer); resolve(); });
        current.once('connect_error', (e) => { clearTimeout(timer); reject(new Error(`the 4.x client was refused: ${e.message}`)); });
      });
      t.diagnostic(`the 4.x client connected ${Math.round(performance.now() - asked)} ms after it asked, beside ${LISTENERS} 2.x clients`);
      const counted = await nextEvent(current, 'hardware_update', 5000, (s) => periodic(s) && s.client_count === LISTENERS + 1);
      assert.ok(counted, `no hardware_update counting ${LISTENERS + 1} clients within 5 s`);
      assert.equal((await serverInfo(program.port, OWN_ADDRESS)).clients, LISTENERS + 1);

      // Every fourth listener leaves (all transports among them), then the rest.
      const leaving = listeners.filter((_, i) => i % 4 === 0);
      const staying = listeners.filter((_, i) => i % 4 !== 0);
      assert.deepEqual(new Set(leaving.map((l) => l.mode)), new Set(MODES.map(([mode]) => mode)));
      for (const { socket } of leaving) socket.close();
      assert.equal(await clientsSettleAt(program.port, OWN_ADDRESS, staying.length + 1), staying.length + 1);
      assert.ok(await nextEvent(current, 'hardware_update', 5000, (s) => periodic(s) && s.client_count === staying.length + 1));
      for (const { socket } of staying) socket.close();
      assert.equal(await clientsSettleAt(program.port, OWN_ADDRESS, 1), 1);
      assert.equal(current.connected, true);
      current.close();
      assert.equal(await clientsSettleAt(program.port, OWN_ADDRESS, 0), 0);
    } finally {
      for (const { socket } of listeners) socket.close();
      current?.close();
      for (const agent of agents.values()) agent.destroy();
    }
  });
});

const skip = skipUnless(SIO_TEST_SERVER, 'ZS_SIO_TEST_SERVER');

describe('socket.io-client 2.x against the test server', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--ping-interval', '300', '--ping-timeout', '200']);
  });
  after(async () => {
    await server?.stop();
  });

  for (const [mode, transports, final] of MODES) {
    test(`${mode}: the connect handler runs at once, the heartbeat holds, binary attachments arrive`, async () => {
      const socket = ioV2(server.url, { transports, reconnection: false, forceNew: true });
      // The server emits "auth" from its connect handler, right behind its CONNECT.
      const auth = nextEvent(socket, 'auth', 5000);
      try {
        assert.deepEqual(await auth, {});
        await onTransport(socket, final);
        // Several heartbeat periods (300 + 200 ms) with the client's pings answered.
        let pongs = 0;
        socket.io.engine.on('pong', () => (pongs += 1));
        await delay(1600);
        assert.ok(pongs >= 3, `only ${pongs} pongs`);
        assert.equal(socket.connected, true);
        const echoed = await new Promise((resolve) =>
          socket.emit('message-with-ack', 1, 'é😀', Buffer.from([1, 2, 3]), (...args) => resolve(args)),
        );
        // The attachment arrived (the ack needs it); the server sends binary values back as null.
        assert.deepEqual(echoed, [1, 'é😀', null]);
      } finally {
        socket.close();
      }
    });
  }
});

// Raw v3 long-polling against the test server that `getServer` returns.
function v3Wire(getServer) {
  const request = async (query, { method = 'GET', body, headers = {} } = {}) => {
    const res = await fetch(`${getServer().url}/socket.io/?${query}`, { method, body, headers });
    const bytes = Buffer.from(await res.arrayBuffer());
    return { status: res.status, headers: res.headers, bytes, text: bytes.toString('utf8') };
  };
  const frame = (p) => `${p.length}:${p}`; // the length as JavaScript counts it: UTF-16 units
  const v3 = (sid) => `EIO=3&transport=polling&sid=${sid}`;
  const post = (sid, body, type = 'text/plain;charset=UTF-8') =>
    request(v3(sid), { method: 'POST', body, headers: { 'Content-Type': type } });

  async function handshake(extra = '&b64=1') {
    const res = await request(`EIO=3&transport=polling${extra}`);
    assert.equal(res.status, 200);
    const m = /^(\d+):0(\{.*\})$/.exec(res.text);
    assert.ok(m, res.text);
    assert.equal(Number(m[1]), m[2].length + 1);
    const open = JSON.parse(m[2]);
    // The first poll carries the CONNECT of "/" that nobody asked for, then the connect handler's event.
    const first = await request(v3(open.sid));
    assert.equal(first.text, frame('40') + frame('42["auth",{}]'));
    return open;
  }
  return { request, frame, v3, post, handshake };
}

describe('the v3 wire', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--ping-interval', '300', '--ping-timeout', '200']);
  });
  after(async () => {
    await server?.stop();
  });

  const { request, frame, v3, post, handshake } = v3Wire(() => server);

  test('handshake: v3 framing, no maxPayload, in "/" at once', async () => {
    const open = await handshake('');
    assert.deepEqual(Object.keys(open), ['sid', 'upgrades', 'pingInterval', 'pingTimeout']);
    assert.deepEqual(open.upgrades, ['websocket']);
    assert.equal(open.pingInterval, 300);
    assert.match(open.sid, /^[A-Za-z0-9_-]{20}$/);
    assert.match(server.lines.at(-1), /^CONNECT [A-Za-z0-9_-]{20}$/);
  });

  test('unsupported versions still get code 5; a session keeps its version', async () => {
    for (const eio of ['EIO=2&', 'EIO=5&', 'EIO=03&', '']) {
      const res = await request(`${eio}transport=polling`);
      assert.equal(res.status, 400, eio);
      assert.deepEqual(JSON.parse(res.text), { code: 5, message: 'Unsupported protocol version' }, eio);
      const ws = await RawWebSocket.connect(server.port, `/socket.io/?${eio}transport=websocket`);
      assert.equal(ws.status, 400, eio);
      ws.destroy();
    }
    const { sid } = await handshake();
    const wrong = await request(`EIO=4&transport=polling&sid=${sid}`);
    assert.deepEqual(JSON.parse(wrong.text), { code: 3, message: 'Bad request' });
    const v4 = await request('EIO=4&transport=polling');
    assert.match(v4.text, /^0\{"sid":"[^"]+","upgrades":\["websocket"\],"pingInterval":300,"pingTimeout":200,"maxPayload":\d+\}$/);
  });

  test('client pings are answered; lengths count UTF-16 units', async () => {
    const { sid } = await handshake();
    assert.equal((await post(sid, frame('2') + frame('421["ping"]') + frame('422["message-with-ack","é😀",{"k":"€"}]'))).text, 'ok');
    let got = '';
    for (let i = 0; i < 5 && !got.includes('432'); i++) got += (await request(v3(sid))).text;
    assert.equal(got, frame('3') + frame('431["pong"]') + frame('432["é😀",{"k":"€"}]'));
  });

  test('CONNECT for another namespace: v3 puts the query in the namespace; refused, the session stays', async () => {
    const { sid } = await handshake();
    assert.equal((await post(sid, frame('40/admin?token=abc,'))).text, 'ok');
    assert.equal((await request(v3(sid))).text, frame('44/admin,{"message":"Invalid namespace"}'));
    assert.equal((await post(sid, frame('421["ping"]'))).text, 'ok');
    assert.equal((await request(v3(sid))).text, frame('431["pong"]'));
  });

  test('heartbeat: a session without client pings ends after pingInterval + pingTimeout', async () => {
    const quiet = await handshake();
    const alive = await handshake();
    const started = Date.now();
    for (let i = 0; i < 6; i++) {
      await delay(150);
      assert.equal((await post(alive.sid, frame('2'))).text, 'ok');
      assert.equal((await request(v3(alive.sid))).text, frame('3'));
    }
    assert.ok(Date.now() - started > 700);
    const gone = await request(v3(quiet.sid));
    assert.equal(gone.status, 400);
    assert.equal(JSON.parse(gone.text).code, 1);
    assert.match(server.lines.join('\n'), /DISCONNECT \S+ ping timeout/);
  });

  test('binary attachments: "b4" base64 in text bodies, the binary body form, and what closes a session', async () => {
    const placeholder = '451-7["message-with-ack",1,{"_placeholder":true,"num":0}]';
    const { sid } = await handshake();
    assert.equal((await post(sid, frame(placeholder) + frame('b4AQID'))).text, 'ok');
    assert.equal((await request(v3(sid))).text, frame('437[1,null]'));

    // A browser client without b64 posts binary bodies: kind, length digits as bytes, 255, packet.
    const other = await handshake('');
    const text = Buffer.from(placeholder);
    const body = Buffer.concat([
      Buffer.from([0, ...String(text.length).split('').map(Number), 255]), text,
      Buffer.from([1, 4, 255, 4, 1, 2, 3]),
    ]);
    assert.equal((await post(other.sid, body, 'application/octet-stream')).text, 'ok');
    assert.equal((await request(v3(other.sid))).text, frame('437[1,null]'));

    // Malformed v3 bodies end their session; v4 bodies on a v3 session are malformed.
    for (const bad of ['42["ping"]', '3:2', frame('3'), `2${'\x1e'}2`, frame('b2AQID')]) {
      const s = await handshake();
      const res = await post(s.sid, bad);
      assert.ok(res.status === 400 || res.text === 'ok', bad);
      const next = await request(v3(s.sid));
      const last = next.status === 200 ? await request(v3(s.sid)) : next;
      assert.equal(last.status, 400, bad);
      assert.equal(JSON.parse(last.text).code, 1, bad);
    }
  });

  test('WebSocket: type byte before binary frames, "b4" text frames, upgrade', async () => {
    const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=3&transport=websocket');
    assert.equal(ws.status, 101);
    assert.match(await ws.next(), /^0\{"sid":"[A-Za-z0-9_-]{20}","upgrades":\[\],"pingInterval":300,"pingTimeout":200\}$/);
    assert.equal(await ws.next(), '40');
    assert.equal(await ws.next(), '42["auth",{}]');
    ws.sendText('2');
    assert.equal(await ws.next(), '3');
    ws.sendText('451-7["message-with-ack",1,{"_placeholder":true,"num":0}]');
    ws.sendBinary(Buffer.from([4, 1, 2, 3]));
    assert.equal(await ws.next(), '437[1,null]');
    ws.sendText('451-8["message-with-ack",2,{"_placeholder":true,"num":0}]');
    ws.sendText('b4AQID');
    assert.equal(await ws.next(), '438[2,null]');
    // A binary frame without its type byte, or a pong from the client, is a protocol error.
    ws.sendText('451-9["message-with-ack",3,{"_placeholder":true,"num":0}]');
    ws.sendBinary(Buffer.from([1, 2, 3]));
    await ws.waitClosed();
    ws.destroy();
    const pongs = await RawWebSocket.connect(server.port, '/socket.io/?EIO=3&transport=websocket');
    await pongs.next();
    pongs.sendText('3');
    await pongs.waitClosed();
    pongs.destroy();

    // Upgrade of a polling session: the probe as in v4, the held poll ends with a framed noop.
    const { sid } = await handshake();
    const held = request(v3(sid));
    const up = await RawWebSocket.connect(server.port, `/socket.io/?EIO=3&transport=websocket&sid=${sid}`);
    assert.equal(up.status, 101);
    up.sendText('2probe');
    assert.equal(await up.next(), '3probe');
    assert.equal((await held).text, frame('6'));
    up.sendText('5');
    up.sendText('421["ping"]');
    assert.equal(await up.next(), '431["pong"]');
    assert.equal((await request(v3(sid))).status, 400);
    up.destroy();
  });
});

describe('v3 sessions and the bound on sessions waiting for their CONNECT', { skip }, () => {
  const UNJOINED = 3;
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--max-unjoined-sessions', String(UNJOINED)]);
  });
  after(async () => {
    await server?.stop();
  });
  const { request, frame, v3, post, handshake } = v3Wire(() => server);
  const v4Handshake = () => request('EIO=4&transport=polling');
  const v4Sid = (res) => JSON.parse(res.text.slice(1)).sid;
  const assertRefused = (res, when) => {
    assert.equal(res.status, 503, when);
    assert.deepEqual(JSON.parse(res.text), { code: 4, message: 'Too many sessions' }, when);
  };

  // Each opens a v3 session that joins at its handshake and then only pings; returns its close.
  const OPENERS = [
    ['polling', async () => {
      const { sid } = await handshake();
      assert.equal((await post(sid, frame('2'))).text, 'ok');
      assert.equal((await request(v3(sid))).text, frame('3'));
      return async () => assert.equal((await post(sid, frame('1'))).text, 'ok');
    }],
    ['websocket', async () => {
      const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=3&transport=websocket');
      assert.equal(ws.status, 101);
      assert.match(await ws.next(), /^0\{/);
      assert.equal(await ws.next(), '40');
      assert.equal(await ws.next(), '42["auth",{}]');
      ws.sendText('2');
      assert.equal(await ws.next(), '3');
      return async () => {
        ws.sendText('1');
        await ws.waitClosed();
        ws.destroy();
      };
    }],
  ];

  test('v3 sessions that only ping hold none of its slots, before or after they close', async () => {
    const closers = [];
    // More v3 sessions of each transport than the bound.
    for (const [mode, open] of OPENERS)
      for (let i = 0; i < UNJOINED + 1; i++) closers.push(await open().catch((e) => assert.fail(`${mode} #${i}: ${e.message}`)));
    assert.equal(server.lines.filter((l) => l.startsWith('CONNECT ')).length, closers.length);

    // The bound still holds for v4 sessions, which wait for their CONNECT, and counts them only.
    const waiting = [];
    for (let i = 0; i < UNJOINED; i++) {
      const res = await v4Handshake();
      assert.equal(res.status, 200, `v4 handshake ${i}: ${res.text}`);
      waiting.push(v4Sid(res));
    }
    assertRefused(await v4Handshake(), 'with the v4 sessions waiting');
    // Closing the v3 sessions frees none of those slots (they held none) ...
    for (const close of closers) await close();
    assertRefused(await v4Handshake(), 'after the v3 sessions closed');
    // ... and a v4 session that joins frees one, exactly.
    assert.equal((await request(`EIO=4&transport=polling&sid=${waiting[0]}`, { method: 'POST', body: '40' })).text, 'ok');
    assert.equal((await v4Handshake()).status, 200);
    assertRefused(await v4Handshake(), 'after one joined and one more came');
  });
});
