// The speech benchmark's peer: onnxruntime-node called directly, with the
// worker's session options and a chunk's request parsed as the worker
// parses it. node kokoro_direct.mjs RUNTIME_DIR MODEL REQUEST
// Each line on stdin runs the chunk once; the run's milliseconds go back
// as a line.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

const [runtimeDir, model, request] = process.argv.slice(2);
const ort = createRequire(path.join(runtimeDir, "package.json"))("onnxruntime-node");
const { chunkFeeds, sessionOptions } = await import(pathToFileURL(path.join(runtimeDir, "session.mjs")).href);
const session = await ort.InferenceSession.create(model, sessionOptions);
const feeds = chunkFeeds(ort, session.inputNames, readFileSync(request));
for await (const line of readline.createInterface({ input: process.stdin })) {
  void line;
  const t0 = performance.now();
  const out = await session.run(feeds);
  const ms = performance.now() - t0;
  if (out[session.outputNames[0]].type !== "float32") throw new Error("not 32-bit floats");
  process.stdout.write(`${ms}\n`);
}
