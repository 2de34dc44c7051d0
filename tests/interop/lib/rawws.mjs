// A bare WebSocket client over a TCP socket, for tests that must see the wire: the upgrade
// response, frame types, and a client that stops reading.
import net from 'node:net';
import crypto from 'node:crypto';

export class RawWebSocket {
  // Resolves once the HTTP response head arrived; `status` and `headers` tell whether it was 101.
  // `localAddress`: the source address (another 127.0.0.x), as a host on the network would differ.
  static connect(port, path, { headers = {}, timeoutMs = 10000, localAddress } = {}) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ port, host: '127.0.0.1', ...(localAddress ? { localAddress } : {}) });
      const key = crypto.randomBytes(16).toString('base64');
      const ws = new RawWebSocket(socket);
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error('no upgrade response'));
      }, timeoutMs);
      socket.once('error', (e) => {
        clearTimeout(timer);
        reject(e);
      });
      socket.on('connect', () => {
        const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
        socket.write(
          `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
            `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n${extra}\r\n`,
        );
      });
      let head = Buffer.alloc(0);
      const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        clearTimeout(timer);
        socket.off('data', onData);
        const lines = head.subarray(0, end).toString('latin1').split('\r\n');
        ws.status = Number(lines[0].split(' ')[1]);
        ws.statusLine = lines[0];
        ws.headers = {};
        for (const l of lines.slice(1)) {
          const i = l.indexOf(':');
          ws.headers[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
        }
        ws.rest = head.subarray(end + 4);
        ws._start();
        resolve(ws);
      };
      socket.on('data', onData);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.messages = []; // { text: boolean, data: Buffer }
    this.closed = false;
    this.closeCode = undefined;
    this._buf = Buffer.alloc(0);
    this._fragments = [];
    this._waiters = [];
    this.socket.on('close', () => {
      this.closed = true;
      this._notify();
    });
    this.socket.on('error', () => {});
  }

  _start() {
    this.socket.on('data', (chunk) => this._feed(chunk));
    if (this.rest && this.rest.length) this._feed(this.rest);
  }

  _feed(chunk) {
    this._buf = Buffer.concat([this._buf, chunk]);
    while (this._buf.length >= 2) {
      const b0 = this._buf[0];
      const b1 = this._buf[1];
      let len = b1 & 0x7f;
      let off = 2;
      if (len === 126) {
        if (this._buf.length < 4) return;
        len = this._buf.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (this._buf.length < 10) return;
        len = Number(this._buf.readBigUInt64BE(2));
        off = 10;
      }
      if (b1 & 0x80) throw new Error('server frames must not be masked');
      if (this._buf.length < off + len) return;
      const payload = this._buf.subarray(off, off + len);
      this._buf = this._buf.subarray(off + len);
      const opcode = b0 & 0x0f;
      const fin = (b0 & 0x80) !== 0;
      this.rsv = this.rsv || (b0 & 0x70) !== 0;
      if (opcode === 0x8) {
        this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
        this._notify();
        continue;
      }
      if (opcode === 0x9) {
        this._send(0xa, payload);
        continue;
      }
      if (opcode === 0xa) continue;
      if (opcode !== 0) this._fragments = [{ opcode }];
      this._fragments.push(payload);
      if (fin) {
        const first = this._fragments.shift();
        this.messages.push({ text: first.opcode === 1, data: Buffer.concat(this._fragments) });
        this._fragments = [];
        this._notify();
      }
    }
  }

  _notify() {
    for (const w of [...this._waiters]) w();
  }

  _send(opcode, payload) {
    const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
    const mask = crypto.randomBytes(4);
    let header;
    if (data.length < 126) {
      header = Buffer.from([0x80 | opcode, 0x80 | data.length]);
    } else if (data.length < 65536) {
      header = Buffer.alloc(4);
      header[0] = 0x80 | opcode;
      header[1] = 0x80 | 126;
      header.writeUInt16BE(data.length, 2);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x80 | opcode;
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(data.length), 2);
    }
    const masked = Buffer.alloc(data.length);
    for (let i = 0; i < data.length; i++) masked[i] = data[i] ^ mask[i & 3];
    this.socket.write(Buffer.concat([header, mask, masked]));
  }

  sendText(text) {
    this._send(0x1, Buffer.from(text, 'utf8'));
  }

  sendBinary(bytes) {
    this._send(0x2, bytes);
  }

  // Next message not yet taken (text as a string, binary as a Buffer).
  async next(timeoutMs = 10000) {
    await this._until(() => this.messages.length > 0 || this.closed || this.closeCode !== undefined, timeoutMs);
    if (this.messages.length === 0) throw new Error(`no message: connection closed (code ${this.closeCode})`);
    const m = this.messages.shift();
    return m.text ? m.data.toString('utf8') : m.data;
  }

  // Resolves once the server sent a close frame or dropped the TCP connection.
  async waitClosed(timeoutMs = 10000) {
    await this._until(() => this.closed || this.closeCode !== undefined, timeoutMs);
  }

  _until(pred, timeoutMs) {
    if (pred()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._waiters = this._waiters.filter((w) => w !== check);
        reject(new Error('timed out waiting on the WebSocket'));
      }, timeoutMs);
      const check = () => {
        if (!pred()) return;
        clearTimeout(timer);
        this._waiters = this._waiters.filter((w) => w !== check);
        resolve();
      };
      this._waiters.push(check);
    });
  }

  pause() {
    this.socket.pause();
  }

  resume() {
    this.socket.resume();
  }

  destroy() {
    this.socket.destroy();
  }
}
