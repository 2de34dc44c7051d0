// kill -9 during a flood of `set_game_name`, 50 times over one working folder. Each round starts
// the server, floods names over websockets (500 executables reused, each value carrying a
// sequence number), and kills the server with SIGKILL at a random moment of the flood. A name
// counts as stored once its `game_name_updated` came back. After every kill
// custom_game_names.json must be valid JSON holding an object, every executable confirmed
// before must be there, with its last confirmed value or one sent after it (never an older or
// an unknown one).
// The server takes 10 renames a second per session and per address (after a burst) and writes
// the file at most once a second, so the flood comes from `--clients` sessions on addresses of
// their own (127.0.0.10, .11, ...), and the kill falls anywhere in the first few writes.
//   node bench/load/kill9_names.mjs [--binary build/default/zelvaro-server] [--rounds 50]
//        [--per-round 2000] [--keys 500] [--clients 8] [--kill-after-min 100] [--kill-after-max 2600]
// Pass: all of the above in every round (the file may be absent only while nothing was confirmed).
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { delay, finish, loadAverage, parseArgs, startServer, stats } from "./lib.mjs";

const require = createRequire(import.meta.url);
const { io } = require("socket.io-client");
const args = parseArgs({ binary: undefined, rounds: 50, "per-round": 2000, keys: 500, clients: 8, "kill-after-min": 100, "kill-after-max": 2600 });
const home = mkdtempSync(path.join(tmpdir(), "zs-kill9-"));
const file = path.join(home, "custom_game_names.json");
const load = { before: loadAverage() };

let seq = 0;
const sentSeqs = new Map();     // key -> Set of sequence numbers sent
const lastConfirmed = new Map(); // key -> highest confirmed sequence number
const problems = [];
const perRound = [];
let startFailures = 0;

const keyOf = (exe) => exe.toLowerCase();
for (let r = 0; r < args.rounds; r++) {
  let server;
  try {
    server = await startServer({ binary: args.binary && path.resolve(args.binary), home });
  } catch (e) {
    startFailures++;
    problems.push(`round ${r}: server did not start: ${e.message.split("\n")[0]}`);
    continue;
  }
  const agents = Array.from({ length: args.clients }, (_, i) => new http.Agent({ localAddress: `127.0.0.${10 + i}` }));
  const clients = agents.map((agent) =>
    io(server.url, { transports: ["websocket"], reconnection: false, forceNew: true, agent, localAddress: agent.options.localAddress }));
  let confirmedThisRound = 0;
  // Every client hears every announcement: the first one counts them.
  clients[0].on("game_name_updated", ({ executable, name }) => {
    const n = Number(/^n(\d+)$/.exec(name)?.[1]);
    const key = keyOf(executable);
    if (!(lastConfirmed.get(key) >= n)) lastConfirmed.set(key, n);
    confirmedThisRound++;
  });
  await Promise.all(clients.map((client) =>
    new Promise((resolve) => { client.once("connect", resolve); client.once("connect_error", resolve); })));
  const killAfter = args["kill-after-min"] + Math.random() * (args["kill-after-max"] - args["kill-after-min"]);
  const t0 = Date.now();
  let sentThisRound = 0;
  const killer = delay(killAfter).then(() => process.kill(server.pid, "SIGKILL"));
  while (Date.now() - t0 < killAfter && sentThisRound < args["per-round"] && clients[0].connected) {
    for (let i = 0; i < 20 && sentThisRound < args["per-round"]; i++, sentThisRound++, seq++) {
      const exe = `Game-${seq % args.keys}.EXE`;
      const key = keyOf(exe);
      if (!sentSeqs.has(key)) sentSeqs.set(key, new Set());
      sentSeqs.get(key).add(seq);
      clients[seq % clients.length].emit("set_game_name", { executable: exe, name: `n${seq}` });
    }
    await delay(2);
  }
  await killer;
  await server.exited;
  for (const client of clients) client.close();
  for (const agent of agents) agent.destroy();
  await delay(20); // confirmations already on the wire

  let content = null;
  try {
    content = readFileSync(file, "utf8");
  } catch {}
  if (content === null) {
    if (lastConfirmed.size) problems.push(`round ${r}: file missing although ${lastConfirmed.size} names were confirmed`);
  } else {
    let parsed;
    try {
      parsed = JSON.parse(content);
    } catch (e) {
      problems.push(`round ${r}: invalid JSON (${content.length} bytes): ${e.message}`);
    }
    if (parsed !== undefined && (typeof parsed !== "object" || parsed === null || Array.isArray(parsed))) {
      problems.push(`round ${r}: top-level value is not an object`);
    } else if (parsed) {
      for (const [key, n] of lastConfirmed) {
        const stored = Number(/^n(\d+)$/.exec(parsed[key] ?? "")?.[1]);
        if (!(key in parsed)) problems.push(`round ${r}: confirmed ${key} lost`);
        else if (!(stored >= n) || !sentSeqs.get(key)?.has(stored)) problems.push(`round ${r}: ${key} holds ${parsed[key]}, confirmed n${n}`);
      }
      for (const [key, value] of Object.entries(parsed)) {
        const stored = Number(/^n(\d+)$/.exec(value)?.[1]);
        if (!sentSeqs.get(key)?.has(stored)) problems.push(`round ${r}: ${key} holds a value never sent: ${String(value).slice(0, 40)}`);
      }
    }
  }
  perRound.push({ sent: sentThisRound, confirmed: confirmedThisRound, kill_after_ms: Math.round(killAfter), file_bytes: content?.length ?? 0 });
}
// The storage folder and the instance lock live there too; anything else is a leftover of a save.
const leftovers = readdirSync(home).filter((f) => !["custom_game_names.json", "ZelvaroServer", "ZelvaroServerMutex_v1"].includes(f));
rmSync(home, { recursive: true, force: true });
load.after = loadAverage();

finish({
  script: "kill9_names",
  rounds: args.rounds,
  start_failures: startFailures,
  names_sent: perRound.reduce((a, p) => a + p.sent, 0),
  names_confirmed: perRound.reduce((a, p) => a + p.confirmed, 0),
  executables_confirmed: lastConfirmed.size,
  confirmed_per_round: stats(perRound.map((p) => p.confirmed), 0),
  sent_per_round: stats(perRound.map((p) => p.sent), 0),
  confirmed_share_of_sent: Math.round((perRound.reduce((a, p) => a + p.confirmed, 0) / Math.max(1, perRound.reduce((a, p) => a + p.sent, 0))) * 1000) / 1000,
  other_files_left_in_working_folder: leftovers,
  problems: problems.slice(0, 20),
  problem_count: problems.length,
  load_average: load,
}, {
  every_round_started: startFailures === 0,
  file_always_valid_and_nothing_lost: problems.length === 0,
  names_were_confirmed: lastConfirmed.size > 0,
});
