// A stand-in for LibreHardwareMonitor's Remote Web Server, serving the fixture files of
// tests/data/lhm on loopback: GET /metrics and GET /data.json (a query string gives 404, as
// there), basic authentication with LHM's 401 answer, or connections taken and never answered.
// Also runnable on its own: node lhm_stand_in.mjs --port 8085 --tree intel_amd_v1.json
//   [--metrics amd_nvidia.metrics] [--auth user:pass] [--hang]
import http from "node:http";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const DATA = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../data/lhm");
const UNAUTHORIZED = "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H4>401 Unauthorized</H4>Authorization required.</BODY></HTML>";

export const fixture = (name) => readFileSync(path.join(DATA, name));

// { port, requests: [paths], close() } once listening. `tree`, `metrics`: fixture file names
// (a missing one answers 404); `auth`: "user:pass"; `hang`: accept and never answer.
export async function startLhmStandIn({ port = 0, tree, metrics, auth, hang = false } = {}) {
  const requests = [];
  const held = new Set();
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (hang) { held.add(res); return; }
    if (auth && req.headers.authorization !== `Basic ${Buffer.from(auth).toString("base64")}`) {
      res.writeHead(401, { "Content-Type": "text/html", "WWW-Authenticate": 'Basic realm="Libre Hardware Monitor"' });
      res.end(UNAUTHORIZED);
      return;
    }
    const file = req.method === "GET" && (req.url === "/data.json" ? tree : req.url === "/metrics" ? metrics : undefined);
    if (!file) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, {
      "Content-Type": req.url === "/metrics" ? "text/plain" : "application/json",
      "Cache-Control": "no-cache", "Access-Control-Allow-Origin": "*",
    });
    res.end(fixture(file));
  });
  server.on("connection", (socket) => socket.on("error", () => {}));
  await new Promise((resolve, reject) => { server.once("error", reject); server.listen(port, "127.0.0.1", resolve); });
  return {
    port: server.address().port,
    requests,
    close: () => new Promise((resolve) => {
      for (const res of held) res.socket?.destroy();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => { const i = process.argv.indexOf(`--${name}`); return i > 0 ? process.argv[i + 1] : undefined; };
  const s = await startLhmStandIn({ port: Number(arg("port") ?? 8085), tree: arg("tree"), metrics: arg("metrics"),
    auth: arg("auth"), hang: process.argv.includes("--hang") });
  console.log(`listening ${s.port}`);
  for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => s.close().then(() => process.exit(0)));
}
