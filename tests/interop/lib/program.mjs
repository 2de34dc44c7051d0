// Starts the real server binary in a private environment (its own storage folder, lock
// folder, no display and no mDNS advertisement: ZS_MDNS=off) and ends it by its PID.
//
// The Windows build runs through a launcher (lib/launcher.mjs), which gives it the storage
// folder named by LOCALAPPDATA and ends it with the launcher's process. Under Wine the program
// always has a visible window station and so takes the desktop path (tray thread, panel
// routine); "--minimized" keeps its panel closed, as the Linux run, which has no display, never
// opens one. A Ctrl+C (what the launcher turns a stop into) ends that path at once with status 0.
import { spawn } from "node:child_process";
import http from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { LAUNCHER, ON_WINDOWS, STOP_GRACE_MS, launchCommand, releaseOutputAfterExit } from "./launcher.mjs";

export const SERVER_BINARY = process.env.ZS_SERVER_BINARY ?? path.resolve("../../build/default/zelvaro-server");
export { ON_WINDOWS, SERVER_OS, testOn, windowsProgram } from "./launcher.mjs";

// What a launcher itself needs from the environment (Wine's own settings and the session's).
function launcherEnv() {
  if (LAUNCHER.length === 0) return {};
  const out = { HOME: process.env.HOME };
  for (const [k, v] of Object.entries(process.env)) if (/^(ZS_WINE|WINE)/.test(k)) out[k] = v;
  return out;
}

// The arguments a run on this system adds: the Windows program keeps its panel closed.
export function programArgs(args) {
  return ON_WINDOWS && !args.includes("--minimized") ? [...args, "--minimized"] : args;
}

export function makeHome() {
  const dir = mkdtempSync(path.join(tmpdir(), "zs-interop-"));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Returns { child, port, stdout(), stderr(), exited } once the server reports its port, or,
// with waitForPort false, right after the spawn. `cwd` is the program's working directory
// (where it keeps custom_game_names.json); the test's own by default.
export async function startProgram(options = {}) {
  if (!ON_WINDOWS || options.waitForPort === false) return startOnce(options);
  // Under Wine 8 a program's first start of a child process (a fork of the Wine process) can
  // hang for good when a signal reaches the forking thread while another thread loads a
  // library; the program then answers nothing. That is Wine's (Windows does not fork), so such
  // a start, seen as no answer to /api/server-info within 8 s, is ended and made again (at
  // most twice), and said on stderr.
  for (let attempt = 1; ; attempt++) {
    const handle = await startOnce(options);
    if (attempt === 3 || await answers(handle.port, 8000)) return handle;
    process.stderr.write(`startProgram: start ${attempt} under Wine did not answer within 8 s (the Wine start hang); started again\n`);
    await stopProgram(handle);
  }
}

// Whether the program on `port` answers GET /api/server-info within `limitMs`.
async function answers(port, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const req = http.get({ host: "127.0.0.1", port, path: "/api/server-info", timeout: 2000, agent: false }, (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode === 200));
      });
      req.on("timeout", () => req.destroy());
      req.on("error", () => resolve(false));
    });
    if (ok) return true;
    await delay(200);
  }
  return false;
}

async function startOnce({ home, binary = SERVER_BINARY, env = {}, args = [], cwd, waitForPort = true, timeoutMs = LAUNCHER.length ? 30000 : 10000 } = {}) {
  const launch = launchCommand(binary, programArgs(args));
  const child = spawn(launch.command, launch.args, {
    ...(cwd ? { cwd } : {}),
    env: {
      PATH: process.env.PATH,
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
      ...(process.env.TSAN_OPTIONS ? { TSAN_OPTIONS: process.env.TSAN_OPTIONS } : {}),
      HOME: home,
      ...launcherEnv(),
      LOCALAPPDATA: home,
      XDG_RUNTIME_DIR: home,
      FPS_HOST: "127.0.0.1",
      FPS_PORT: "0",
      ZS_MDNS: "off",  // no service record on the machine's network
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  releaseOutputAfterExit(child, path.basename(binary));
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

// Ends the program by its PID (a launcher's: it hands the request on to the program). A
// launcher still there after STOP_GRACE_MS is killed; its watcher then kills the program, and
// the test sees the signal instead of waiting for ever.
export async function stopProgram(handle, signal = "SIGTERM") {
  if (handle.child.exitCode === null && handle.child.signalCode === null) handle.child.kill(signal);
  if (LAUNCHER.length === 0) return handle.exited;
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, STOP_GRACE_MS); });
  await Promise.race([handle.exited, late]);
  clearTimeout(timer);
  if (handle.child.exitCode === null && handle.child.signalCode === null) handle.child.kill("SIGKILL");
  return handle.exited;
}

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts a helper program beside the server (through the launcher when there is one, so a
// Windows helper runs in the same Wine session): { child, exited, stdout(), waitFor(pattern) }.
export function startHelper(binary, args = []) {
  const launch = launchCommand(binary, args);
  const child = spawn(launch.command, launch.args, { env: process.env, stdio: ["ignore", "pipe", "pipe"] });
  releaseOutputAfterExit(child, path.basename(binary));
  let out = "";
  let err = "";
  const listeners = new Set();
  child.stdout.on("data", (d) => { out += d; for (const l of listeners) l(); });
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // Lines as the helper wrote them, without their line ends (CR LF from a Windows program).
  const lines = () => out.split("\n").map((l) => l.replace(/\r$/, ""));
  const waitFor = (pattern, timeoutMs = 30000) => new Promise((resolve, reject) => {
    const check = () => {
      const found = lines().find((l) => pattern.test(l));
      if (found === undefined) return;
      done();
      resolve(found);
    };
    const timer = setTimeout(() => { done(); reject(new Error(`${binary}: no line matching ${pattern}; stdout: ${out} stderr: ${err}`)); }, timeoutMs);
    const done = () => { clearTimeout(timer); listeners.delete(check); };
    listeners.add(check);
    exited.then(() => setTimeout(() => { if (listeners.has(check)) { done(); reject(new Error(`${binary} ended: ${out} ${err}`)); } }, 50));
    check();
  });
  return { child, exited, stdout: () => out, stderr: () => err, lines, waitFor };
}

// The Unix processes that run a Windows program (Wine shows its file name cut to 15 bytes) and
// whose environment names `home` as LOCALAPPDATA, that is, the program of the test that uses
// that folder. (Wine's Unix side of the environment shows the folder in its Unix form; the
// Windows form is accepted too.)
export function windowsProcessesOf(home, exeName = "ZelvaroServer.exe") {
  const marks = [`LOCALAPPDATA=${home}`, `LOCALAPPDATA=Z:${home.replaceAll("/", "\\")}`];
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== exeName.slice(0, 15)) continue;
      const state = /^\d+ \(.*\) (\S)/.exec(readFileSync(`/proc/${entry}/stat`, "utf8"))?.[1];
      if (state === "Z") continue;  // ended, waiting to be collected
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").some((v) => marks.includes(v))) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}
