// The whole program with LibreHardwareMonitor's web server as its only source of CPU
// temperature and GPU records (no Afterburner, no LibreHardwareMonitor WMI; Linux and the
// Windows program under Wine alike): a stand-in serving both formats of
// two machines gives the snapshot the records the WMI reader gives for the same sensors; a
// 401, a closed port and a server that never answers give nothing, and the emissions go on at
// their pace meanwhile.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { io } from "socket.io-client";
import { makeHome, startProgram, stopProgram } from "./lib/program.mjs";
import { startLhmStandIn } from "./lib/lhm_stand_in.mjs";

const AMD_NVIDIA = [{ id: "/gpu-nvidia/0", name: "NVIDIA GeForce RTX 4070", load: 97, memory_used: 9412, memory_total: 0,
  temperature: 67, clock: 2715, fan_speed: 1485, power: 186.4, temperature_hotspot: 78.3 }];
const INTEL_AMD = [{ id: "/gpu-amd/0", name: "AMD Radeon RX 7800 XT", load: 99, memory_used: 11874, memory_total: 0,
  temperature: 67, clock: 2430, fan_speed: 1210, power: 251, temperature_hotspot: 84 }];

async function withProgram(lhmUrl, body) {
  const home = makeHome();
  mkdirSync(path.join(home.dir, "ZelvaroServer"));
  writeFileSync(path.join(home.dir, "ZelvaroServer", "config.json"), JSON.stringify({ start_minimized: false, lhm_url: lhmUrl }));
  const server = await startProgram({ home: home.dir });
  try {
    const socket = io(`http://127.0.0.1:${server.port}`, { reconnection: false, forceNew: true, transports: ["websocket"] });
    try {
      await body(socket);
    } finally {
      socket.close();
    }
  } finally {
    const { code } = await stopProgram(server);
    home.cleanup();
    assert.equal(code, 0);
  }
}

// Snapshots until `done(snapshot)` or `count` of them; each with its arrival time.
function snapshots(socket, { count = 40, until = () => false, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const got = [];
    const timer = setTimeout(() => { socket.off("hardware_update", on); reject(new Error(`${got.length} snapshots, last ${JSON.stringify(got.at(-1)?.s)}`)); }, timeoutMs);
    function on(s) {
      got.push({ at: performance.now(), s });
      if (until(s) || got.length >= count) { clearTimeout(timer); socket.off("hardware_update", on); resolve(got); }
    }
    socket.on("hardware_update", on);
  });
}

const longestGap = (got) => Math.max(...got.slice(1).map((g, i) => g.at - got[i].at));

const answering = [
  { what: "AMD + NVIDIA, /metrics (0.9.6)", metrics: "amd_nvidia.metrics", tree: "amd_nvidia_v2.json", gpus: AMD_NVIDIA, first: "/metrics" },
  { what: "AMD + NVIDIA, /data.json of a later build (Raw numbers, °F)", tree: "amd_nvidia_v3.json", gpus: AMD_NVIDIA, first: "/metrics" },
  { what: "Intel + AMD, /data.json of 0.9.4 (decimal commas)", tree: "intel_amd_v1.json", gpus: INTEL_AMD, first: "/metrics" },
  { what: "Intel + AMD, /metrics of 0.9.5, with credentials", metrics: "intel_amd.metrics", auth: "admin:pa ss", gpus: INTEL_AMD, first: "/metrics" },
];

for (const c of answering) {
  test(`values from the web server: ${c.what}`, async () => {
    const lhm = await startLhmStandIn({ tree: c.tree, metrics: c.metrics, auth: c.auth });
    const userInfo = c.auth ? `${c.auth.split(":").map(encodeURIComponent).join(":")}@` : "";
    try {
      await withProgram(`http://${userInfo}127.0.0.1:${lhm.port}`, async (socket) => {
        const got = await snapshots(socket, { until: (s) => s.gpus.length > 0 && s.cpu.temp > 0 });
        const last = got.at(-1).s;
        assert.equal(last.cpu.temp, 61.5);
        assert.deepEqual(last.gpus, c.gpus);
        assert.equal(lhm.requests[0], c.first);
      });
    } finally {
      await lhm.close();
    }
  });
}

// A port nobody listens on: one taken and given back.
async function closedPort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const failing = [
  { what: "401 without credentials", start: () => startLhmStandIn({ tree: "intel_amd_v1.json", auth: "admin:secret" }), logs: true },
  { what: "a closed port", start: async () => ({ port: await closedPort(), requests: [], close: async () => {} }) },
  { what: "a server that accepts and never answers", start: () => startLhmStandIn({ hang: true }), logs: true },
];

for (const c of failing) {
  test(`nothing from the web server, emissions on time: ${c.what}`, async (t) => {
    const lhm = await c.start();
    try {
      await withProgram(`http://127.0.0.1:${lhm.port}`, async (socket) => {
        // 12 snapshots: more than 5 s, so the source is asked again after its wait.
        const got = await snapshots(socket, { count: 14 });
        for (const { s } of got) {
          assert.deepEqual(s.gpus, []);
          assert.equal(s.cpu.temp, 0);
        }
        const gap = longestGap(got);
        t.diagnostic(`longest gap between snapshots: ${Math.round(gap)} ms`);
        assert.ok(gap < 1500, `longest gap ${gap} ms`);  // generous: the loop emits every 0.5 s
      });
      // Asked at the start and again after each 5 s wait, not at every tick (the 14 snapshots
      // take about 7 s).
      if (c.logs) assert.ok(lhm.requests.length >= 2 && lhm.requests.length <= 3, `requests: ${lhm.requests}`);
    } finally {
      await lhm.close();
    }
  });
}
