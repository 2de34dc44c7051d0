// Where the server binaries of a run come from and how they are started: straight from the
// build, or through a launcher command (ZS_SERVER_LAUNCHER) that runs them on another system,
// such as tests/wine/wine-launch for the Windows build under Wine. The same test files serve
// both; expectations that differ per system ask SERVER_OS.
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import path from "node:path";

// The command words put before the binary and its arguments: a JSON array, or words separated
// by white space. Empty: the binary runs as it is.
function parseLauncher(text) {
  if (!text || !text.trim()) return [];
  if (text.trim().startsWith("[")) return JSON.parse(text);
  return text.trim().split(/\s+/);
}

export const LAUNCHER = parseLauncher(process.env.ZS_SERVER_LAUNCHER);

// The system the servers run on: "linux" or "windows" (ZS_SERVER_OS; without it, a binary
// ending in .exe means Windows).
export const SERVER_OS = process.env.ZS_SERVER_OS
  ?? (/\.exe$/i.test(process.env.ZS_SERVER_BINARY ?? "") ? "windows" : "linux");
export const ON_WINDOWS = SERVER_OS === "windows";

// Folder of the small Windows programs the Windows run uses beside the server (the stand-in
// PresentMon, the Afterburner memory writer, the dialog presser).
export const WINDOWS_TEST_PROGRAMS = process.env.ZS_WINDOWS_TEST_PROGRAMS;
export const windowsProgram = (name) => (WINDOWS_TEST_PROGRAMS ? path.join(WINDOWS_TEST_PROGRAMS, name) : undefined);

// The command and arguments that start `binary` with `args`.
export function launchCommand(binary, args) {
  if (LAUNCHER.length === 0) return { command: binary, args };
  return { command: LAUNCHER[0], args: [...LAUNCHER.slice(1), binary, ...args] };
}

// How long a stop waits before it kills: a launcher ends its program first, then itself.
export const STOP_GRACE_MS = LAUNCHER.length === 0 ? 5000 : 15000;

// test(...args) for a test about a facility of one system ("linux" or "windows"): registered
// on that system's run only. On the other system's run it does not apply and is not registered;
// the file's output names it there, with what it is `about`.
export function testOn(system, about, ...args) {
  if (SERVER_OS === system) return test(...args);
  console.log(`not on the ${ON_WINDOWS ? "Windows" : "Linux"} run, a test of ${about}: ${args[0]}`);
  return undefined;
}

// The processes other than this one that hold the other end of `stream` (a child's stdout or
// stderr), as "pid name (command line)". Node makes these a Unix socket pair, whose other end
// `ss` names; a plain pipe is looked for in /proc.
function outputHolders(stream) {
  const fd = stream._handle?.fd;
  if (typeof fd !== "number" || fd < 0) return [];
  let link;
  try { link = readlinkSync(`/proc/self/fd/${fd}`); } catch { return []; }
  const inode = /\[(\d+)\]/.exec(link)?.[1];
  let wanted = link;
  if (link.startsWith("socket:")) {
    let table = "";
    try { table = execFileSync("ss", ["-xpn"], { encoding: "utf8", timeout: 5000 }); } catch { return []; }
    const peer = table.split("\n").map((l) => /\s(\d+)\s+\S+\s+(\d+)(?:\s+users:.*)?\s*$/.exec(l)).find((m) => m && m[2] === inode && m[1] !== inode);
    if (!peer) return [];
    wanted = `socket:[${peer[1]}]`;
  }
  const holders = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readdirSync(`/proc/${entry}/fd`).some((f) => {
        try { return readlinkSync(`/proc/${entry}/fd/${f}`) === wanted; } catch { return false; }
      })) continue;
      const comm = readFileSync(`/proc/${entry}/comm`, "utf8").trim();
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").join(" ").trim();
      holders.push(`${entry} ${comm} (${cmdline})`);
    } catch {}
  }
  return holders;
}

// A child's output pipes close when the last process that holds them ends. A process that the
// program left behind can hold them after the program itself has gone (under Wine a helper
// process of the session may be started with the program's standard handles), and would keep
// the test file from ending until its time-out. Once `child` has exited and its output had
// `graceMs` to drain, pipes still open are let go, and who held them is written to stderr.
export function releaseOutputAfterExit(child, name, graceMs = 3000) {
  child.once("exit", () => {
    const timer = setTimeout(() => {
      for (const stream of [child.stdout, child.stderr]) {
        if (!stream || stream.destroyed || stream.closed) continue;
        const holders = outputHolders(stream);
        process.stderr.write(`${name} ended, but its output pipe was still held by ${holders.length ? holders.join("; ") : "an unknown process"}; let go\n`);
        stream.destroy();
      }
    }, graceMs);
    timer.unref();
  });
}
