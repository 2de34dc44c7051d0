// The wire seen without a client library: error answers, the handshake, CORS, malformed
// packets, the upgrade steps and the connect timeout.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import { startServer, SIO_TEST_SERVER, skipUnless } from './lib/harness.mjs';
import { RawWebSocket } from './lib/rawws.mjs';

const skip = skipUnless(SIO_TEST_SERVER, 'ZS_SIO_TEST_SERVER');
const RS = '\x1e';

async function request(server, query, { method = 'GET', body, headers = {} } = {}) {
  const res = await fetch(`${server.url}/socket.io/?${query}`, { method, body, headers });
  return { status: res.status, headers: res.headers, text: await res.text() };
}

async function handshake(server, headers = {}) {
  const res = await request(server, 'EIO=4&transport=polling', { headers });
  assert.equal(res.status, 200);
  assert.equal(res.text[0], '0');
  return { sid: JSON.parse(res.text.slice(1)).sid, res };
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// One HTTP exchange over a bare socket: `parts` are written in turn (a function part is awaited
// in between), and the answer is read until its Content-Length is in or the server closes.
function rawExchange(port, parts, { timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer; got ${JSON.stringify(data.toString('latin1'))}`));
    }, timeoutMs);
    const finish = () => {
      clearTimeout(timer);
      socket.destroy();
      const text = data.toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      resolve({ status: Number(text.split(' ')[1]), head: text.slice(0, end), body: text.slice(end + 4) });
    };
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      const text = data.toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      const m = /content-length: (\d+)/i.exec(text);
      if (end >= 0 && m && data.length >= end + 4 + Number(m[1])) finish();
    });
    socket.on('close', finish);
    socket.on('error', () => {});
    socket.on('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'function') await part();
        else socket.write(part);
      }
    });
  });
}

const poll = (server, sid) => request(server, `EIO=4&transport=polling&sid=${sid}`);
const post = (server, sid, body, headers = {}) =>
  request(server, `EIO=4&transport=polling&sid=${sid}`, { method: 'POST', body, headers: { 'Content-Type': 'text/plain;charset=UTF-8', ...headers } });

// A polling session that has joined "/", with the CONNECT reply and the auth event read.
async function joined(server) {
  const { sid } = await handshake(server);
  assert.equal((await post(server, sid, '40')).text, 'ok');
  const first = await poll(server, sid);
  assert.match(first.text, /^40\{"sid":"[A-Za-z0-9_-]{20}"\}/);
  return sid;
}

describe('raw protocol', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--ping-interval', '10000', '--ping-timeout', '5000', '--max-payload', '10000']);
  });
  after(async () => {
    await server?.stop();
  });

  test('handshake: keys in order, sid form, headers', async () => {
    const { sid, res } = await handshake(server);
    assert.match(sid, /^[A-Za-z0-9_-]{20}$/);
    assert.equal(res.text, `0{"sid":"${sid}","upgrades":["websocket"],"pingInterval":10000,"pingTimeout":5000,"maxPayload":10000}`);
    assert.equal(res.headers.get('content-type'), 'text/plain; charset=UTF-8');
    assert.equal(res.headers.get('cache-control'), 'no-store');
    assert.equal(res.headers.get('set-cookie'), null);
  });

  test('error answers', async () => {
    const { sid } = await handshake(server);
    const cases = [
      ['EIO=4', 'GET', 0, 'Transport unknown'],
      ['EIO=4&transport=flash', 'GET', 0, 'Transport unknown'],
      ['EIO=4&transport=polling&sid=AAAAAAAAAAAAAAAAAAAA', 'GET', 1, 'Session ID unknown'],
      [`EIO=4&transport=websocket&sid=${sid}`, 'GET', 3, 'Bad request'],
      [`EIO=3&transport=polling&sid=${sid}`, 'GET', 3, 'Bad request'],
      [`EIO=4&transport=polling&sid=${sid}`, 'PUT', 3, 'Bad request'],
      ['EIO=4&transport=polling', 'POST', 2, 'Bad handshake method'],
      ['EIO=4&transport=polling', 'PUT', 2, 'Bad handshake method'],
      ['EIO=4&transport=polling', 'OPTIONS', 2, 'Bad handshake method'],
      ['EIO=4&transport=websocket', 'GET', 3, 'Bad request'],
      ['transport=polling', 'GET', 5, 'Unsupported protocol version'],
      ['EIO=2&transport=polling', 'GET', 5, 'Unsupported protocol version'],
      ['EIO=5&transport=polling', 'GET', 5, 'Unsupported protocol version'],
    ];
    for (const [query, method, code, message] of cases) {
      const res = await request(server, query, { method });
      assert.equal(res.status, 400, `${method} ${query}`);
      assert.equal(res.headers.get('content-type'), 'application/json', `${method} ${query}`);
      assert.equal(res.text, JSON.stringify({ code, message }), `${method} ${query}`);
    }
    // The session survived the requests that named it wrongly.
    assert.equal((await post(server, sid, '40')).text, 'ok');
  });

  test('path with and without the trailing slash; other paths go to the application', async () => {
    const res = await fetch(`${server.url}/socket.io?EIO=4&transport=polling`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /^0\{"sid"/);
    const other = await fetch(`${server.url}/socket.io.js`);
    assert.equal(await other.text(), 'app /socket.io.js');
  });

  test('CORS on polling answers, errors and preflight', async () => {
    const origin = 'http://192.168.1.20:5173';
    const { res } = await handshake(server, { Origin: origin });
    for (const r of [res, await request(server, 'EIO=4&transport=nope', { headers: { Origin: origin } })]) {
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
      assert.equal(r.headers.get('access-control-allow-credentials'), 'true');
      assert.match(r.headers.get('vary'), /Origin/);
    }
    const pre = await request(server, 'EIO=4&transport=polling', {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'x-custom, content-type' },
    });
    assert.ok(pre.status === 204 || pre.status === 200);
    assert.equal(pre.headers.get('access-control-allow-origin'), origin);
    assert.equal(pre.headers.get('access-control-allow-methods'), 'GET, POST, OPTIONS');
    assert.equal(pre.headers.get('access-control-allow-headers'), 'x-custom, content-type');
    assert.equal(pre.headers.get('access-control-allow-credentials'), 'true');
    assert.match(pre.headers.get('vary'), /Access-Control-Request-Headers/);
  });

  test('POST answers "ok"; events and acks in one payload', async () => {
    const sid = await joined(server);
    const res = await post(server, sid, `421["ping"]${RS}42["message","x",{"y":1}]${RS}422["message-with-ack",1,2]`);
    assert.equal(res.status, 200);
    assert.equal(res.text, 'ok');
    assert.match(res.headers.get('content-type'), /^text\/(html|plain)/);
    let got = '';
    for (let i = 0; i < 5 && got.split(RS).length < 3; i++) got += (got ? RS : '') + (await poll(server, sid)).text;
    assert.deepEqual(got.split(RS), ['431["pong"]', '42["message-back","x",{"y":1}]', '432[1,2]']);
  });

  test('a malformed packet closes only its own session', async () => {
    const bystander = await joined(server);
    const bodies = ['4abc', '42{}', '42abc["x"]', '42', '42["connect"]', '44{"message":"x"}', '7', `42["ping"]${RS}`, '41/nope,', '40', '2'];
    for (const body of bodies) {
      const sid = await joined(server);
      const res = await post(server, sid, body);
      assert.ok(res.status === 400 || res.text === 'ok', body);
      const after = await poll(server, sid);
      // A poll right after may still carry the "1" of the close; the session is gone after it.
      const next = after.status === 200 ? await poll(server, sid) : after;
      assert.equal(next.status, 400, body);
      assert.equal(JSON.parse(next.text).code, 1, body);
    }
    await post(server, bystander, '423["ping"]');
    assert.equal((await poll(server, bystander)).text, '433["pong"]');
  });

  test('CONNECT for another namespace is refused, the session stays', async () => {
    const { sid } = await handshake(server);
    await post(server, sid, '40/admin,');
    assert.equal((await poll(server, sid)).text, '44/admin,{"message":"Invalid namespace"}');
    await post(server, sid, '40');
    assert.match((await poll(server, sid)).text, /^40\{"sid"/);
  });

  test('client DISCONNECT leaves the namespace and keeps the session', async () => {
    const sid = await joined(server);
    await post(server, sid, '41');
    await post(server, sid, '40{"again":true}');
    const text = (await poll(server, sid)).text;
    assert.match(text, new RegExp(`^40\\{"sid":"[A-Za-z0-9_-]{20}"\\}${RS}42\\["auth",\\{"again":true\\}\\]$`));
  });

  test('oversized POST: 413 and the session is closed', async () => {
    const sid = await joined(server);
    const res = await post(server, sid, `42["message","${'x'.repeat(20000)}"]`);
    assert.equal(res.status, 413);
    const after = await poll(server, sid);
    const next = after.status === 200 ? await poll(server, sid) : after;
    assert.equal(JSON.parse(next.text).code, 1);
  });

  test('binary POST is refused and closes the session', async () => {
    const sid = await joined(server);
    const res = await post(server, sid, '40', { 'Content-Type': 'application/octet-stream' });
    assert.equal(res.status, 400);
    const after = await poll(server, sid);
    const next = after.status === 200 ? await poll(server, sid) : after;
    assert.equal(JSON.parse(next.text).code, 1);
  });

  test('a second GET while one is held: "1" on the first, 400 on the second', async () => {
    const sid = await joined(server);
    const held = poll(server, sid);
    await new Promise((r) => setTimeout(r, 100)); // let the first GET arrive first
    const second = await poll(server, sid);
    assert.equal(second.status, 400);
    assert.equal((await held).text, '1');
  });

  test('chunked POST body', async () => {
    const sid = await joined(server);
    const body = new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('421["pi'));
        c.enqueue(new TextEncoder().encode('ng"]'));
        c.close();
      },
    });
    const res = await fetch(`${server.url}/socket.io/?EIO=4&transport=polling&sid=${sid}`, { method: 'POST', body, duplex: 'half' });
    assert.equal(await res.text(), 'ok');
    assert.equal((await poll(server, sid)).text, '431["pong"]');
  });

  test('base64 binary attachment over polling', async () => {
    const sid = await joined(server);
    const bin = Buffer.from([0, 1, 2, 3]).toString('base64');
    // The event handler sees the binary as an argument; the ack proves the packet was taken.
    await post(server, sid, `451-1["message-with-ack",{"_placeholder":true,"num":0}]${RS}b${bin.slice(0, 3)}\n${bin.slice(3)}`);
    const text = (await poll(server, sid)).text;
    assert.match(text, /^431\[/);
  });

  test('WebSocket: open packet, permessage-deflate declined, errors answered with 400', async () => {
    const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket', {
      headers: { 'Sec-WebSocket-Extensions': 'permessage-deflate; client_max_window_bits' },
    });
    assert.equal(ws.status, 101);
    assert.equal(ws.headers['sec-websocket-extensions'], undefined);
    const open = await ws.next();
    assert.match(open, /^0\{"sid":"[A-Za-z0-9_-]{20}","upgrades":\[\],"pingInterval":10000,"pingTimeout":5000,"maxPayload":10000\}$/);
    ws.sendText('40');
    assert.match(await ws.next(), /^40\{"sid"/);
    assert.equal(await ws.next(), '42["auth",{}]');
    ws.sendText('421["ping"]');
    assert.equal(await ws.next(), '431["pong"]');
    ws.destroy();

    for (const path of [
      '/socket.io/?EIO=4&transport=websocket&sid=AAAAAAAAAAAAAAAAAAAA',
      '/socket.io/?EIO=2&transport=websocket',
      '/socket.io/?EIO=4&transport=nope',
    ]) {
      const bad = await RawWebSocket.connect(server.port, path);
      assert.equal(bad.status, 400, path);
      assert.equal(bad.headers.connection?.toLowerCase(), 'close', path);
      await bad.waitClosed();
      bad.destroy();
    }
  });

  test('WebSocket: a malformed message or an oversized one closes the session with "1" and a Close frame', async () => {
    const cases = [
      ['42{}', 1002],
      ['', 1002],
      ['x', 1002],
      ['4abc', 1002],
      [`42["message","${'x'.repeat(20000)}"]`, 1009],
      [Buffer.alloc(20000, 7), 1009],
    ];
    for (const [send, code] of cases) {
      const what = typeof send === 'string' ? send.slice(0, 10) : 'binary';
      const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
      await ws.next();
      ws.sendText('40');
      await ws.next();
      await ws.next();
      if (typeof send === 'string') ws.sendText(send);
      else ws.sendBinary(send);
      assert.equal(await ws.next(), '1', what);
      await ws.waitClosed();
      assert.equal(ws.closeCode, code, what);
      ws.destroy();
    }
  });

  test('WebSocket: a server-side disconnect and a close of all sessions send "1" and Close 1000', async () => {
    for (const event of ['disconnect-me', 'close-all']) {
      const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
      await ws.next();
      ws.sendText('40');
      await ws.next();
      await ws.next();
      ws.sendText(`421["${event}"]`);
      const seen = [];
      for (let i = 0; i < 5 && seen.at(-1) !== '1'; i++) seen.push(await ws.next());
      assert.equal(seen.at(-1), '1', event);
      await ws.waitClosed();
      assert.equal(ws.closeCode, 1000, event);
      ws.destroy();
    }
  });

  test('upgrade: 2probe/3probe, "6" on polls until "5", then the WebSocket carries the traffic', async () => {
    const sid = await joined(server);
    const held = poll(server, sid);
    await new Promise((r) => setTimeout(r, 50));
    const ws = await RawWebSocket.connect(server.port, `/socket.io/?EIO=4&transport=websocket&sid=${sid}`);
    assert.equal(ws.status, 101);
    ws.sendText('2probe');
    assert.equal(await ws.next(), '3probe');
    assert.equal((await held).text, '6');
    assert.equal((await poll(server, sid)).text, '6');
    // A second WebSocket while the first is upgrading: accepted, then closed; the first goes on.
    const during = await RawWebSocket.connect(server.port, `/socket.io/?EIO=4&transport=websocket&sid=${sid}`);
    assert.equal(during.status, 101);
    await during.waitClosed();
    assert.equal(during.closeCode, 1000);
    during.destroy();
    // Queued before "5": delivered on the WebSocket after it.
    await post(server, sid, '421["ping"]');
    ws.sendText('5');
    assert.equal(await ws.next(), '431["pong"]');
    const after = await poll(server, sid);
    assert.equal(after.status, 400);
    assert.equal(JSON.parse(after.text).code, 3);
    // A second WebSocket for the upgraded session: accepted, then closed; the first goes on.
    const second = await RawWebSocket.connect(server.port, `/socket.io/?EIO=4&transport=websocket&sid=${sid}`);
    assert.equal(second.status, 101);
    await second.waitClosed();
    assert.equal(second.closeCode, 1000);
    assert.deepEqual(second.messages, []);
    second.destroy();
    ws.sendText('422["ping"]');
    assert.equal(await ws.next(), '432["pong"]');
    ws.destroy();
  });

  test('during an upgrade, a GET that keeps coming gets its "6" once per poll, after a pause', async () => {
    const sid = await joined(server);
    const held = poll(server, sid);
    await delay(50);
    const ws = await RawWebSocket.connect(server.port, `/socket.io/?EIO=4&transport=websocket&sid=${sid}`);
    ws.sendText('2probe');
    assert.equal(await ws.next(), '3probe');
    assert.equal((await held).text, '6');
    // A client that polls on would otherwise be answered in a tight loop.
    const start = performance.now();
    for (let i = 0; i < 5; i++) assert.equal((await poll(server, sid)).text, '6');
    const elapsed = performance.now() - start;
    assert.ok(elapsed >= 300, `5 polls answered in ${elapsed.toFixed(0)} ms`);
    // One held when "5" arrives ends at once.
    const last = poll(server, sid);
    await delay(20);
    ws.sendText('5');
    assert.equal((await last).text, '6');
    ws.sendText('421["ping"]');
    assert.equal(await ws.next(), '431["pong"]');
    ws.destroy();
  });

  test('a second POST while one is still being read: 400, and the session is closed', async () => {
    const sid = await joined(server);
    const path = `/socket.io/?EIO=4&transport=polling&sid=${sid}`;
    const body = '421["ping"]';
    const head = `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: ${body.length}\r\n\r\n`;
    let release;
    const rest = new Promise((r) => (release = r));
    // The first POST sends half of its body and waits.
    const first = rawExchange(server.port, [head + body.slice(0, 5), () => rest, body.slice(5)]);
    await delay(100);
    const second = await post(server, sid, '422["ping"]');
    assert.equal(second.status, 400);
    release();
    const firstAnswer = await first;
    // The session ended before the first body was in: its packets are not taken.
    assert.equal(firstAnswer.status, 400);
    assert.equal(JSON.parse(firstAnswer.body).code, 1);
    const after = await poll(server, sid);
    const next = after.status === 200 ? await poll(server, sid) : after;
    assert.equal(next.status, 400);
    assert.equal(JSON.parse(next.text).code, 1);
  });

  test('POSTs one after the other on two connections are both taken', async () => {
    const sid = await joined(server);
    for (let i = 1; i <= 20; i++) assert.equal((await post(server, sid, `42${i}["ping"]`)).text, 'ok');
    let got = [];
    for (let i = 0; i < 20 && got.length < 20; i++) got = got.concat((await poll(server, sid)).text.split(RS));
    assert.deepEqual(got, Array.from({ length: 20 }, (_, i) => `43${i + 1}["pong"]`));
  });

  test('a failed probe keeps the polling session', async () => {
    const sid = await joined(server);
    const ws = await RawWebSocket.connect(server.port, `/socket.io/?EIO=4&transport=websocket&sid=${sid}`);
    ws.sendText('hello');
    await ws.waitClosed();
    assert.equal(ws.closeCode, 1002);
    ws.destroy();
    await post(server, sid, '421["ping"]');
    assert.equal((await poll(server, sid)).text, '431["pong"]');
  });
});

describe('timeouts', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--ping-interval', '300', '--ping-timeout', '200', '--connect-timeout', '300']);
  });
  after(async () => {
    await server?.stop();
  });

  test('a client that never sends CONNECT is dropped', { timeout: 10000 }, async () => {
    const { sid } = await handshake(server);
    let closed = false;
    for (let i = 0; i < 20 && !closed; i++) {
      const res = await poll(server, sid);
      if (res.status === 400) {
        assert.equal(JSON.parse(res.text).code, 1);
        closed = true;
      } else if (res.text.split(RS).includes('1')) {
        closed = true;
      } else if (res.text === '2') {
        await post(server, sid, '3');
      }
    }
    assert.ok(closed);
  });

  test('after the first CONNECT the session is kept, pings follow a client DISCONNECT', { timeout: 10000 }, async () => {
    const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
    await ws.next();
    ws.sendText('40');
    await ws.next();
    await ws.next();
    ws.sendText('41');
    for (let i = 0; i < 4; i++) {
      assert.equal(await ws.next(), '2');
      ws.sendText('3');
    }
    assert.ok(!ws.closed);
    ws.destroy();
  });

  test('no pong: the session ends with "ping timeout", "1" and Close 1000', { timeout: 10000 }, async () => {
    const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
    await ws.next();
    ws.sendText('40');
    const id = JSON.parse((await ws.next()).slice(2)).sid;
    await ws.waitClosed();
    await server.waitForLine(new RegExp(`^DISCONNECT ${id} ping timeout$`));
    assert.deepEqual(ws.messages.map((m) => m.data.toString()), ['42["auth",{}]', '2', '1']);
    assert.equal(ws.closeCode, 1000);
    ws.destroy();
  });
});

describe('session bounds', { skip }, () => {
  let server;
  before(async () => {
    server = await startServer(SIO_TEST_SERVER, ['--port', '0', '--max-sessions', '5', '--max-unjoined-sessions', '3']);
  });
  after(async () => {
    await server?.stop();
  });

  const refused = async () => {
    const res = await request(server, 'EIO=4&transport=polling');
    assert.equal(res.status, 503);
    assert.equal(res.headers.get('content-type'), 'application/json');
    assert.equal(JSON.parse(res.text).code, 4);
    const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
    assert.equal(ws.status, 503);
    await ws.waitClosed();
    ws.destroy();
  };

  test('handshakes beyond the bounds get 503; joining or leaving makes room', async () => {
    const sids = [];
    for (let i = 0; i < 3; i++) sids.push((await handshake(server)).sid);
    await refused(); // three waiting for their CONNECT
    assert.equal((await post(server, sids[0], '40')).text, 'ok');
    sids.push((await handshake(server)).sid);
    await refused();
    assert.equal((await post(server, sids[1], '40')).text, 'ok');
    assert.equal((await post(server, sids[2], '40')).text, 'ok');
    sids.push((await handshake(server)).sid);
    await refused(); // five in all
    assert.equal((await post(server, sids[0], '1')).text, 'ok');
    const again = await handshake(server);
    assert.match(again.sid, /^[A-Za-z0-9_-]{20}$/);
    await refused();
  });
});

describe('server stop', { skip }, () => {
  test('SIGTERM: WebSocket clients get "1" and Close 1000, a held poll its "1"', { timeout: 20000 }, async () => {
    const server = await startServer(SIO_TEST_SERVER, ['--port', '0']);
    try {
      const ws = await RawWebSocket.connect(server.port, '/socket.io/?EIO=4&transport=websocket');
      await ws.next();
      ws.sendText('40');
      await ws.next();
      await ws.next();
      const sid = await joined(server);
      const held = poll(server, sid);
      await delay(100);
      process.kill(server.pid, 'SIGTERM');
      assert.equal(await ws.next(), '1');
      await ws.waitClosed();
      assert.equal(ws.closeCode, 1000);
      assert.equal((await held).text, '1');
      ws.destroy();
      const { code } = await server.exited;
      assert.equal(code, 0);
    } finally {
      await server.stop();
    }
  });
});
