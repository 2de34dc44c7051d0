// The whole program with a fake PresentMon in its resource folder: snapshots name the cleaned
// game with its rate, and the rate drops to 0 once the rows stop. The fake is a shell script on
// Linux and, on Windows (where a child must be a Windows program), the stand-in
// tests/support/windows/fake_presentmon.cpp, which writes the same rows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, writeFileSync, chmodSync, readFileSync, existsSync } from "node:fs";
import path from "node:path";
import { io } from "socket.io-client";
import { ON_WINDOWS, SERVER_BINARY, makeHome, startProgram, stopProgram, windowsProgram } from "./lib/program.mjs";

// 16.0 ms frames: 1000 / 16 = 62.5, so 62 fps; rows for about 3 s, then silence while alive.
const FAKE_PRESENTMON = `#!/bin/sh
[ "$#" -eq 3 ] && [ "$1" = "--output_stdout" ] && [ "$2" = "--no_console_stats" ] && [ "$3" = "--v1_metrics" ] || exit 3
echo started >> "$(dirname "$0")/starts.log"
echo "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,PresentFlags,AllowsTearing,PresentMode,msBetweenPresents,msBetweenDisplayChange,msInPresentAPI"
i=0
while [ $i -lt 60 ]; do
  echo "FortniteClient-Win64-Shipping.exe,4242,0x1,DXGI,0,0,1,Hardware: Independent Flip,16.0,16.0,0.2"
  echo "dwm.exe,88,0x2,DXGI,1,0,0,Composed: Flip,8.0,8.0,0.1"
  i=$((i + 1))
  sleep 0.05
done
exec sleep 30
`;

test("a presenting game is named and followed, and drops to 0 when it stops", async () => {
  const home = makeHome();
  const binary = path.join(home.dir, path.basename(SERVER_BINARY));
  copyFileSync(SERVER_BINARY, binary);
  chmodSync(binary, 0o755);
  const fake = path.join(home.dir, "PresentMon.exe");
  if (ON_WINDOWS) {
    copyFileSync(windowsProgram("fake_presentmon.exe"), fake);
  } else {
    writeFileSync(fake, FAKE_PRESENTMON);
    chmodSync(fake, 0o755);
  }

  const server = await startProgram({ home: home.dir, binary });
  const socket = io(`http://127.0.0.1:${server.port}`, { transports: ["websocket"], reconnection: false });
  try {
    const seen = await new Promise((resolve, reject) => {
      const got = [];
      const timer = setTimeout(() => reject(new Error(`no drop to 0 seen: ${JSON.stringify(got.slice(-3))}`)), 12000);
      socket.once("connect_error", (e) => { clearTimeout(timer); reject(e); });
      socket.on("hardware_update", (s) => {
        got.push({ fps: s.fps, game: s.game, game_id: s.game_id, rtss: s.rtss_connected, frame_time: s.frame_time, exe: s.game_executable });
        const named = got.findIndex((g) => g.game === "Fortnite Client" && g.fps === 62);
        if (named >= 0 && got.slice(named + 1).some((g) => g.fps === 0)) { clearTimeout(timer); resolve(got); }
      });
    });
    const named = seen.find((g) => g.fps === 62);
    assert.deepEqual(named, { fps: 62, game: "Fortnite Client", game_id: "fortnite client", rtss: true, frame_time: 16.13,
      exe: "FortniteClient-Win64-Shipping.exe" });
    // Excluded processes are never followed.
    assert.ok(seen.every((g) => g.game === "" || g.game === "Fortnite Client"));
    // After the rows stop the rate is 0: stale while the record is still listed (name kept),
    // then no game at all once the reader has dropped it.
    const after = seen.slice(seen.indexOf(named)).filter((g) => g.fps === 0);
    for (const g of after) {
      assert.equal(g.frame_time, 0);
      assert.ok(g.game === "Fortnite Client" ? g.rtss : !g.rtss && g.game === "", JSON.stringify(g));
      assert.equal(g.exe, g.game === "" ? "" : "FortniteClient-Win64-Shipping.exe");
    }
    if (ON_WINDOWS) {
      // The stand-in writes a block per start: its process id, its arguments, "end".
      const log = readFileSync(path.join(home.dir, "PresentMon.log"), "utf8");
      assert.match(log, /^pid \d+\narg --output_stdout\narg --no_console_stats\narg --v1_metrics\nend\n$/, "PresentMon started once, with the reader's arguments");
    } else {
      assert.equal(readFileSync(path.join(home.dir, "starts.log"), "utf8"), "started\n", "PresentMon started once");
    }
  } finally {
    socket.close();
    await stopProgram(server);
    home.cleanup();
  }
  // The child ends with the program (on Windows its job object sees to it; the launcher reports
  // and kills whatever a Windows program leaves running).
  assert.doesNotMatch(server.stderr(), /left running/);
});

// A PresentMon that ends before its CSV header: one that says "access denied" (on its error
// stream, as it does without the rights for a trace session) is started once and then held back
// a minute; one that ends silently is started again, but at most four times a minute. The
// program's ticks ask for the list ten times a second meanwhile.
const ENDING_PRESENTMON = `#!/bin/sh
echo started >> "$(dirname "$0")/starts.log"
cat "$(dirname "$0")/PresentMon.ending" >&2
exit 5
`;

for (const c of [
  { name: "denied", text: "Error: failed to start the trace session: Access Denied.\r\n", starts: 1,
    line: /PresentMon: access denied \(exit 5\); trying again in a minute/,
    source: { state: "needs_permission", detail: "access denied (exit 5)" } },
  { name: "silent", text: "", starts: 4, line: /PresentMon ended before any output \(exit 5\)/,
    source: { state: "failed", detail: "ended before any output (exit 5)" } },
]) {
  test(`a PresentMon that ends at once (${c.name}) is started ${c.starts} time(s) in 4 s`, async () => {
    const home = makeHome();
    const binary = path.join(home.dir, path.basename(SERVER_BINARY));
    copyFileSync(SERVER_BINARY, binary);
    chmodSync(binary, 0o755);
    const fake = path.join(home.dir, "PresentMon.exe");
    if (ON_WINDOWS) {
      copyFileSync(windowsProgram("fake_presentmon.exe"), fake);
    } else {
      writeFileSync(fake, ENDING_PRESENTMON);
      chmodSync(fake, 0o755);
    }
    writeFileSync(path.join(home.dir, "PresentMon.ending"), c.text);
    const server = await startProgram({ home: home.dir, binary });
    try {
      await new Promise((r) => setTimeout(r, 4000));
      const log = path.join(home.dir, ON_WINDOWS ? "PresentMon.log" : "starts.log");
      const text = existsSync(log) ? readFileSync(log, "utf8") : "";
      const starts = ON_WINDOWS ? (text.match(/^end$/gm) ?? []).length : (text.match(/^started$/gm) ?? []).length;
      assert.equal(starts, c.starts, `starts: ${text}`);
      assert.match(server.stdout(), c.line);
      // What the user is told: the Server card's line of PresentMon.
      const sources = await (await fetch(`http://127.0.0.1:${server.port}/api/sources`)).json();
      const { state, detail } = sources.find((e) => e.name === "presentmon");
      assert.deepEqual({ state, detail }, c.source);
    } finally {
      await stopProgram(server);
      home.cleanup();
    }
  });
}
