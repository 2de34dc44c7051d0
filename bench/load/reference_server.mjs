// Reference for the side-by-side figures: the npm socket.io server broadcasting a payload of
// the same size and shape as the server's hardware_update every 0.5 s, with a sequence number.
//   node bench/load/reference_server.mjs <payload.json>   (prints "Server listening on 127.0.0.1:<port>")
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { Server } from "socket.io";

const template = JSON.parse(readFileSync(process.argv[2], "utf8"));
const http = createServer();
const io = new Server(http); // defaults: pingInterval 25000, pingTimeout 20000, maxHttpBufferSize 1e6
io.on("connection", (socket) => socket.on("ping", (ack) => typeof ack === "function" && ack("pong")));
let seq = 0;
setInterval(() => io.emit("hardware_update", { ...template, client_count: io.engine.clientsCount, seq: seq++ }), 500);
http.listen(0, "127.0.0.1", () => console.log(`Server listening on 127.0.0.1:${http.address().port}`));
