// Start-up and exit of the whole program: single instance, an invalid port, termination.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import {
  ON_WINDOWS, testOn, makeHome, startHelper, startProgram, stopProgram, delay, windowsProcessesOf, windowsProgram,
} from "./lib/program.mjs";

const LOG_LINE = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - zelvaro_server - ERROR - Server Thread Failed: /m;
const ALREADY_RUNNING = "O Zelvaro Server já está em execução!\n\nVerifique o ícone na bandeja do sistema (área de notificação).";
// Per system: the log file is written in text mode, so its lines end in CR LF on Windows.
const EOL = ON_WINDOWS ? "\r\n" : "\n";

test("a second instance says so, exits 0 and starts nothing", async () => {
  const home = makeHome();
  const first = await startProgram({ home: home.dir });
  let second;
  try {
    second = await startProgram({ home: home.dir, waitForPort: false });
    if (ON_WINDOWS) {
      // Per system: on Windows the text is a message box (with a display, as under Wine, it waits
      // for its OK), which a helper finds by its title, reads and answers.
      const presser = startHelper(windowsProgram("dialog_presser.exe"), ["Zelvaro Server", "30"]);
      const { code } = await presser.exited;
      assert.equal(presser.stdout().replace(/\r\n/g, "\n"), `text ${ALREADY_RUNNING}\n`);
      assert.equal(code, 0, presser.stdout());
    }
    const { code } = await second.exited;
    assert.equal(code, 0);
    if (!ON_WINDOWS) {
      assert.match(second.stderr(), /O Zelvaro Server já está em execução!\n\nVerifique o ícone na bandeja do sistema \(área de notificação\)\./);
    }
    assert.doesNotMatch(second.stdout(), /listening/i);
    // It has prepared its storage folder and log before the check.
    assert.ok(existsSync(path.join(home.dir, "ZelvaroServer", "server_debug.log")));
  } finally {
    if (second) await stopProgram(second);  // one that still waits (a box nobody answered)
    assert.equal((await stopProgram(first)).code, 0);
    home.cleanup();
  }
});

test("a port that is not a number is logged and the process stays up", async () => {
  const home = makeHome();
  const run = await startProgram({ home: home.dir, env: { FPS_PORT: "80a0" }, waitForPort: false });
  try {
    const logFile = path.join(home.dir, "ZelvaroServer", "server_debug.log");
    let log = "";
    for (let i = 0; i < 100 && !LOG_LINE.test(log); i++) {
      await delay(100);
      log = existsSync(logFile) ? readFileSync(logFile, "utf8") : "";
    }
    assert.match(log, LOG_LINE);
    assert.match(log, /80a0/);
    const line = log.slice(log.search(LOG_LINE));
    assert.ok(line.includes(EOL) && !line.slice(0, line.indexOf(EOL)).includes("\n"),
      `the log line ends in ${JSON.stringify(EOL)}: ${JSON.stringify(line.slice(0, 200))}`);
    await delay(300);
    assert.equal(run.child.exitCode, null, "the process keeps running without a server");
  } finally {
    const { code } = await stopProgram(run);
    assert.equal(code, 0);
    home.cleanup();
  }
});

// Once it listens the program names, on stdout, the address a person opens: the dashboard on
// this PC (and the network address for a server on every interface), which serves the page.
test("the program names the dashboard's address, and the address serves it", async () => {
  const cases = [
    { env: {}, line: (port) => new RegExp(`^Dashboard: open (http://127\\.0\\.0\\.1:${port}/) \\(this PC only: FPS_HOST is a loopback address\\)\r?$`, "m") },
    { env: { FPS_HOST: "0.0.0.0" }, line: (port) => new RegExp(`^Dashboard: open http://localhost:${port}/ on this PC(, or http://\\d+\\.\\d+\\.\\d+\\.\\d+:${port}/ from a phone on the same network)?\r?$`, "m") },
  ];
  for (const c of cases) {
    const home = makeHome();
    const run = await startProgram({ home: home.dir, env: c.env });
    try {
      const pattern = c.line(run.port);
      for (let i = 0; i < 30 && !pattern.test(run.stdout()); i++) await delay(100);
      assert.match(run.stdout(), pattern);
      // The page itself, over loopback whatever the line names.
      const answer = await fetch(`http://127.0.0.1:${run.port}/`);
      assert.equal(answer.status, 200);
      assert.match(answer.headers.get("content-type") ?? "", /^text\/html/);
      assert.match(await answer.text(), /<div id="app"|<script/i);
    } finally {
      assert.equal((await stopProgram(run)).code, 0);
      home.cleanup();
    }
  }
});

// ZS_MDNS=off, which every test run of the program sets, reaches the program (under Wine, the
// Windows side: wine-launch hands it on), which says so. Without it the program advertises;
// the Linux run then has a system bus that leads nowhere, so nothing reaches the network (the
// mdns.netns test covers the record itself).
test("ZS_MDNS=off reaches the program, which says so on stdout", async () => {
  const cases = [{ env: {}, off: true }, { env: { ZS_MDNS: " OFF " }, off: true }];
  if (!ON_WINDOWS) {
    const bus = { DBUS_SYSTEM_BUS_ADDRESS: "unix:path=/nonexistent/zs-no-bus" };
    cases.push({ env: { ...bus, ZS_MDNS: "on" }, off: false }, { env: { ...bus, ZS_MDNS: "" }, off: false });
  }
  for (const c of cases) {
    const home = makeHome();
    const run = await startProgram({ home: home.dir, env: c.env });
    try {
      // Said right after the listening line, if at all.
      for (let i = 0; i < 20 && !/mDNS advertisement off/.test(run.stdout()); i++) await delay(c.off ? 100 : 25);
      const said = /^mDNS advertisement off \(ZS_MDNS=.*\)\r?$/m.test(run.stdout());
      assert.equal(said, c.off, `${JSON.stringify(c.env)}: ${JSON.stringify(run.stdout())}`);
    } finally {
      assert.equal((await stopProgram(run)).code, 0);
      home.cleanup();
    }
  }
});

// A server thread that cannot serve says why on standard error, in one plain line with what to
// change, besides its log line; the process runs on. Each case: the environment it is started
// with and the line it must print (the port is filled in once the test holds one).
const FAILED_STARTS = [
  { name: "its port held by another program", held: true,
    line: (port) => `Port ${port} is already in use — set FPS_PORT to use another port` },
  { name: "FPS_PORT not a number", env: { FPS_PORT: "80a0" },
    line: () => 'FPS_PORT "80a0" is not a port number — set FPS_PORT to a number from 0 to 65535' },
  { name: "FPS_PORT out of range", env: { FPS_PORT: "65536" },
    line: () => 'FPS_PORT "65536" is not a port number — set FPS_PORT to a number from 0 to 65535' },
  { name: "FPS_HOST not an address", env: { FPS_HOST: "not-an-address" },
    line: () => 'FPS_HOST "not-an-address" is not an IP address — set FPS_HOST to an address of this computer, or leave it unset' },
  // 192.0.2.1 (TEST-NET-1, RFC 5737) is no address of this machine.
  { name: "FPS_HOST not an address of this machine", env: { FPS_HOST: "192.0.2.1" },
    line: () => "Address 192.0.2.1 cannot be used on this computer (Cannot assign requested address) — set FPS_HOST to one of its addresses, or leave it unset" },
];

// A TCP port of 127.0.0.1 that this test listens on until `close`.
function holdPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve({ port: server.address().port, close: () => new Promise((r) => server.close(r)) }));
  });
}

for (const c of FAILED_STARTS) {
  test(`a server that cannot start says why on stderr and runs on: ${c.name}`, async () => {
    const home = makeHome();
    const holder = c.held ? await holdPort() : null;
    const env = holder ? { FPS_PORT: String(holder.port) } : c.env;
    const expected = c.line(holder?.port);
    const run = await startProgram({ home: home.dir, env, waitForPort: false });
    try {
      const lines = () => run.stderr().replace(/\r\n/g, "\n").split("\n");
      for (let i = 0; i < 300 && !lines().includes(expected); i++) await delay(100);
      assert.ok(lines().includes(expected), `stderr: ${JSON.stringify(run.stderr())}`);
      // The log keeps its own line.
      const logFile = path.join(home.dir, "ZelvaroServer", "server_debug.log");
      assert.match(existsSync(logFile) ? readFileSync(logFile, "utf8") : "", LOG_LINE);
      assert.doesNotMatch(run.stdout(), /listening on/i);
      await delay(300);
      assert.equal(run.child.exitCode, null, "the process keeps running without a server");
    } finally {
      const { code } = await stopProgram(run);
      await holder?.close();
      assert.equal(code, 0);
      home.cleanup();
    }
  });
}

// Per system: Linux has SIGINT and SIGTERM. A Windows console program gets the console events;
// the launcher of the Windows run turns a stop into SIGINT, which Wine delivers as Ctrl+C
// (SIGTERM itself would kill a Wine process without notice, as TerminateProcess does).
test(ON_WINDOWS ? "Ctrl+C ends the program with status 0" : "SIGINT and SIGTERM end the server with status 0", async () => {
  for (const signal of ON_WINDOWS ? ["SIGINT"] : ["SIGINT", "SIGTERM"]) {
    const home = makeHome();
    const run = await startProgram({ home: home.dir });
    const { code } = await stopProgram(run, signal);
    assert.equal(code, 0, `${signal} ends with status 0`);
    home.cleanup();
  }
});

testOn("windows", "the launcher of the Windows run (the Linux program is the spawned process itself)",
  "the Windows program ends with its launcher's process, also when that one is killed", async () => {
  const waitGone = async (home) => {
    for (let i = 0; i < 100 && windowsProcessesOf(home).length > 0; i++) await delay(100);
    return windowsProcessesOf(home);
  };
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    const home = makeHome();
    try {
      const run = await startProgram({ home: home.dir });
      assert.equal(windowsProcessesOf(home.dir).length, 1, "one Windows process runs the program");
      run.child.kill(signal);
      await run.exited;
      assert.deepEqual(await waitGone(home.dir), [], `no ZelvaroServer.exe left after ${signal}`);
    } finally {
      home.cleanup();
    }
  }
});
