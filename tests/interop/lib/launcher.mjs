// Where the server binaries of a run come from and how they are started: straight from the
// build, or through a launcher command (ZS_SERVER_LAUNCHER) that runs them on another system,
// such as tests/wine/wine-launch for the Windows build under Wine. The same test files serve
// both; expectations that differ per system ask SERVER_OS.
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

// Reason to skip a test on the Windows run (for test(name, { skip: linuxOnly("...") }, fn)),
// naming the Linux facility the test is about; false on the Linux run.
export function linuxOnly(facility) {
  return ON_WINDOWS ? `Linux facility, not on the Windows run: ${facility}` : false;
}
