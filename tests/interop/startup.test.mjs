// Start-up and exit of the whole program: single instance, an invalid port, termination.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { makeHome, startProgram, stopProgram, delay } from "./lib/program.mjs";

const LOG_LINE = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - zelvaro_server - ERROR - Server Thread Failed: /m;

test("a second instance says so, exits 0 and starts nothing", async () => {
  const home = makeHome();
  const first = await startProgram({ home: home.dir });
  try {
    const second = await startProgram({ home: home.dir, waitForPort: false });
    const { code } = await second.exited;
    assert.equal(code, 0);
    assert.match(second.stderr(), /O Zelvaro Server já está em execução!\n\nVerifique o ícone na bandeja do sistema \(área de notificação\)\./);
    assert.doesNotMatch(second.stdout(), /listening/i);
    // It has prepared its storage folder and log before the check.
    assert.ok(existsSync(path.join(home.dir, "ZelvaroServer", "server_debug.log")));
  } finally {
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
    for (let i = 0; i < 50 && !LOG_LINE.test(log); i++) {
      await delay(100);
      log = existsSync(logFile) ? readFileSync(logFile, "utf8") : "";
    }
    assert.match(log, LOG_LINE);
    assert.match(log, /80a0/);
    await delay(300);
    assert.equal(run.child.exitCode, null, "the process keeps running without a server");
  } finally {
    const { code } = await stopProgram(run);
    assert.equal(code, 0);
    home.cleanup();
  }
});

test("SIGINT and SIGTERM end the server with status 0", async () => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    const home = makeHome();
    const run = await startProgram({ home: home.dir });
    const { code } = await stopProgram(run, signal);
    assert.equal(code, 0, `${signal} ends with status 0`);
    home.cleanup();
  }
});
