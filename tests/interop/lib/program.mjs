// Starts the real server binary in a private environment (its own storage folder, lock
// folder and no display) and ends it by its PID.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const SERVER_BINARY = process.env.ZS_SERVER_BINARY ?? path.resolve("../../build/default/zelvaro-server");

export function makeHome() {
  const dir = mkdtempSync(path.join(tmpdir(), "zs-interop-"));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Returns { child, port, stdout(), stderr(), exited } once the server reports its port, or,
// with waitForPort false, right after the spawn. `cwd` is the program's working directory
// (where it keeps custom_game_names.json); the test's own by default.
export async function startProgram({ home, binary = SERVER_BINARY, env = {}, args = [], cwd, waitForPort = true, timeoutMs = 10000 } = {}) {
  const child = spawn(binary, args, {
    ...(cwd ? { cwd } : {}),
    env: {
      PATH: process.env.PATH,
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
      ...(process.env.TSAN_OPTIONS ? { TSAN_OPTIONS: process.env.TSAN_OPTIONS } : {}),
      HOME: home,
      LOCALAPPDATA: home,
      XDG_RUNTIME_DIR: home,
      FPS_HOST: "127.0.0.1",
      FPS_PORT: "0",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const handle = { child, port: undefined, exited, stdout: () => out, stderr: () => err };
  if (!waitForPort) return handle;
  handle.port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no port reported; stdout: ${out} stderr: ${err}`)), timeoutMs);
    const check = () => {
      const m = /listening on \S+:(\d+)/i.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    };
    child.stdout.on("data", check);
    check();
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`server exited with ${code}: ${err}`)); });
  });
  return handle;
}

export async function stopProgram(handle, signal = "SIGTERM") {
  if (handle.child.exitCode === null && handle.child.signalCode === null) handle.child.kill(signal);
  return handle.exited;
}

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));
