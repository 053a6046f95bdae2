// The speech engine's runtime worker. Frames on stdin and stdout are one
// type byte, a little-endian u32 length and the payload:
//   L <model bytes>                      -> K "" | E <message>
//   R <u32 T><T int64 ids><256 f32><f32> -> S <f32 samples> | E <message>
import * as ort from "onnxruntime-node";
import { chunkFeeds, sessionOptions } from "./session.mjs";

let session = null;
let busy = Promise.resolve();

function reply(type, payload) {
  const head = Buffer.alloc(5);
  head.write(type, 0, "latin1");
  head.writeUInt32LE(payload.length, 1);
  // One writev of both, without joining them into a copy.
  process.stdout.cork();
  process.stdout.write(head);
  process.stdout.write(payload);
  process.stdout.uncork();
}

const text = (e) => Buffer.from(String(e && e.message ? e.message : e), "utf8");

async function handle(type, body) {
  if (type === "L") {
    try {
      session = await ort.InferenceSession.create(new Uint8Array(body), sessionOptions);
      reply("K", Buffer.alloc(0));
    } catch (e) {
      session = null;
      reply("E", text(e));
    }
    return;
  }
  if (type !== "R" || !session) {
    reply("E", Buffer.from("no model is loaded", "utf8"));
    return;
  }
  try {
    const feeds = chunkFeeds(ort, session.inputNames, body);
    const out = await session.run(feeds);
    const first = out[session.outputNames[0]];
    if (first.type !== "float32") throw new Error(`the model's first output is ${first.type}, not 32-bit floats`);
    const data = first.data;
    reply("S", Buffer.from(data.buffer, data.byteOffset, data.byteLength));
  } catch (e) {
    reply("E", text(e));
  }
}

// Pieces are joined only once a whole frame is in, so a large model is
// copied once.
let pieces = [];
let have = 0;
process.stdin.on("data", (chunk) => {
  pieces.push(chunk);
  have += chunk.length;
  for (;;) {
    if (have < 5) return;
    if (pieces.length > 1 && pieces[0].length < 5) pieces = [Buffer.concat(pieces, have)];
    const length = pieces[0].readUInt32LE(1);
    if (have < 5 + length) return;
    const all = pieces.length === 1 ? pieces[0] : Buffer.concat(pieces, have);
    const type = String.fromCharCode(all[0]);
    const body = Buffer.from(all.subarray(5, 5 + length));
    const rest = all.subarray(5 + length);
    pieces = rest.length ? [rest] : [];
    have = rest.length;
    busy = busy.then(() => handle(type, body));
  }
});
process.stdin.on("end", () => busy.then(() => process.exit(0)));
