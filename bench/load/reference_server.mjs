// Reference for the side-by-side figures: the npm socket.io server broadcasting a payload of
// the same size and shape as the server's hardware_update every 0.5 s, with a sequence number.
//   node bench/load/reference_server.mjs <payload.json>   (prints "Server listening on 127.0.0.1:<port>")
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { Server } from "socket.io";

const template = JSON.parse(readFileSync(process.argv[2], "utf8"));
const http = createServer();
const io = new Server(http); // defaults: pingInterval 25000, pingTimeout 20000, maxHttpBufferSize 1e6
let seq = 0;
const snapshot = () => ({ ...template, client_count: io.engine.clientsCount, seq: seq++ });
io.on("connection", (socket) => {
  socket.on("ping", (ack) => typeof ack === "function" && ack("pong"));
  // The on-request snapshot to the asking client, then the acknowledgement.
  socket.on("request_data", (ack) => {
    socket.emit("hardware_update", snapshot());
    if (typeof ack === "function") ack();
  });
});
setInterval(() => io.emit("hardware_update", snapshot()), 500);
http.listen(0, "127.0.0.1", () => console.log(`Server listening on 127.0.0.1:${http.address().port}`));
