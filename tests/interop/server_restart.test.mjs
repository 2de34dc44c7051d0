// A server thread that stops by an error: the program starts it again (waits of 1 s, 2 s, 4 s
// ...), logs each failure and restart, and after five failures in a row gives up and says so.
// The error comes from the program's fault switch (ZS_SERVER_FAULT_FILE): while the named file
// exists a serving loop ends by an error and every start fails, as a loop that ends by
// std::bad_alloc does and a start that cannot get what it needs. The official socket.io-client
// 4 is the client that must be served again.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { io } from "socket.io-client";
import { ON_WINDOWS, makeHome, startProgram, stopProgram, delay } from "./lib/program.mjs";

const STOPPED = "Server stopped: fault switch: ";

// A port free now: the restarted server must come back on the port it served, so it is fixed.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Whether a TCP connection to the port is refused (nothing listens).
function refused(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.1", port });
    s.setTimeout(2000, () => { s.destroy(); resolve(false); });
    s.once("connect", () => { s.destroy(); resolve(false); });
    s.once("error", (e) => resolve(e.code === "ECONNREFUSED"));
  });
}

async function until(what, check, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// The program on a fixed port with the fault switch on a file of its home; the file is absent.
async function startWithFaultSwitch() {
  const home = makeHome();
  const fault = path.join(home.dir, "fault");
  const port = await freePort();
  const run = await startProgram({
    home: home.dir,
    env: { FPS_PORT: String(port), ZS_SERVER_FAULT_FILE: ON_WINDOWS ? `Z:${fault.replaceAll("/", "\\")}` : fault },
  });
  const logFile = path.join(home.dir, "ZelvaroServer", "server_debug.log");
  const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8").replace(/\r\n/g, "\n") : "");
  return {
    home, run, port, log,
    breakIt: () => writeFileSync(fault, "on\n"),
    mendIt: () => rmSync(fault, { force: true }),
    lines: (pattern) => log().split("\n").filter((l) => pattern.test(l)),
  };
}

// Both files' programs at once on Linux; under Wine the program is one instance per session.
describe("a server thread that stops by an error", { concurrency: ON_WINDOWS ? 1 : 2 }, () => {
  it("is started again, its clients served again, the waits doubling", { timeout: 60000 }, async () => {
    const p = await startWithFaultSwitch();
    const client = io(`http://127.0.0.1:${p.port}`, {
      transports: ["websocket"], reconnectionDelay: 100, reconnectionDelayMax: 300, randomizationFactor: 0,
    });
    let connects = 0;
    let updates = 0;
    let disconnects = 0;
    client.on("connect", () => { connects += 1; updates = 0; });
    client.on("disconnect", () => { disconnects += 1; });
    client.on("hardware_update", () => { updates += 1; });
    try {
      await until("a first hardware_update", () => updates > 0, 10000);

      p.breakIt();
      await until("the client to lose its server", () => disconnects === 1, 5000);
      await until("the first failure and restart in the log", () =>
        p.lines(/ - ERROR - Server Thread Restarting in 1 s \(failure 1 of 5 in a row\)$/).length === 1, 5000);
      assert.ok(p.lines(/ - ERROR - Server Thread Failed: fault switch: .* exists$/).length >= 1, p.log());
      // The start after the wait fails too while the fault lasts: the next wait is longer.
      await until("the second failure", () =>
        p.lines(/ - ERROR - Server Thread Restarting in 2 s \(failure 2 of 5 in a row\)$/).length === 1, 5000);
      assert.ok(await refused(p.port), "nothing listens while it is stopped");
      assert.equal(client.connected, false);
      assert.equal(p.run.child.exitCode, null, "the process runs on");
      const stopped = p.run.stderr().split("\n").filter((l) => l.startsWith(STOPPED));
      assert.ok(stopped.length >= 2 && stopped.every((l) => /exists — starting it again\r?$/.test(l)), p.run.stderr());

      p.mendIt();
      await until("the restart in the log", () =>
        p.lines(/ - ERROR - Server Thread Restarted: listening on 127\.0\.0\.1:\d+$/).length === 1, 8000);
      await until("the client to connect again and get updates", () => connects === 2 && updates >= 2, 10000);
      // The count is of the new server's clients only: the one that came back.
      const info = await (await fetch(`http://127.0.0.1:${p.port}/api/server-info`)).json();
      assert.equal(info.clients, 1, JSON.stringify(info));
      assert.equal(p.lines(/ - ERROR - Server Thread Failed: /).length, 2, p.log());
      assert.equal(p.lines(/Server Thread Not Restarted/).length, 0, p.log());

      // Serving again, a new fault starts from the wait it had reached (the run was short).
      p.breakIt();
      await until("the third wait", () =>
        p.lines(/ - ERROR - Server Thread Restarting in 4 s \(failure 3 of 5 in a row\)$/).length === 1, 5000);
      p.mendIt();
      await until("the second restart", () => p.lines(/Server Thread Restarted: /).length === 2, 10000);
      await until("the client to connect a third time", () => connects === 3 && updates >= 1, 10000);
    } finally {
      client.close();
      const { code } = await stopProgram(p.run);
      p.home.cleanup();
      assert.equal(code, 0);
    }
  });

  it("gives up after five failures in a row and says so", { timeout: 60000 }, async () => {
    const p = await startWithFaultSwitch();
    try {
      p.breakIt();
      // Waits of 1 + 2 + 4 + 8 + 16 s, each start failing, then the sixth failure is the last.
      await until("the giving up", () =>
        p.lines(/ - ERROR - Server Thread Not Restarted: 6 failures in a row$/).length === 1, 45000);
      const waits = p.lines(/Server Thread Restarting in /).map((l) => / in (\d+) s /.exec(l)[1]);
      assert.deepEqual(waits, ["1", "2", "4", "8", "16"]);
      assert.equal(p.lines(/ - ERROR - Server Thread Failed: /).length, 6);
      const last = p.run.stderr().trimEnd().split("\n").pop().replace(/\r$/, "");
      assert.match(last, /^Server stopped: fault switch: .* exists — not started again after 6 failures in a row; quit Zelvaro Server and open it again$/);
      // Mending the fault now brings nothing back: it stays stopped, and the process runs on.
      p.mendIt();
      await delay(1500);
      assert.ok(await refused(p.port), "nothing listens after it gave up");
      assert.equal(p.run.child.exitCode, null, "the process runs on");
    } finally {
      const { code } = await stopProgram(p.run);
      p.home.cleanup();
      assert.equal(code, 0);
    }
  });
});
