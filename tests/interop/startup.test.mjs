// Start-up and exit of the whole program: single instance, an invalid port, termination.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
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
