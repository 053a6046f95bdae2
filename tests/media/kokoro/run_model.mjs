// Runs an ONNX model with onnxruntime-node directly, with the worker's
// session options, as the tests' reference:
//   node run_model.mjs RUNTIME_DIR MODEL INPUTS.json [REPEAT]
// INPUTS is [{name, type, dims, data}]; prints
// {outputs: {name: {dims, data}}, ms} with the median time of the runs.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [runtimeDir, model, inputsFile, repeat = "1"] = process.argv.slice(2);
const ort = createRequire(path.join(runtimeDir, "package.json"))("onnxruntime-node");
const { sessionOptions } = await import(pathToFileURL(path.join(runtimeDir, "session.mjs")).href);
const session = await ort.InferenceSession.create(model, sessionOptions);
const feeds = {};
for (const i of JSON.parse(readFileSync(inputsFile, "utf8"))) {
  const data = i.type === "int64" ? BigInt64Array.from(i.data.map(BigInt)) : Float32Array.from(i.data);
  feeds[i.name] = new ort.Tensor(i.type, data, i.dims);
}
let out = null;
const times = [];
for (let r = 0; r < Number(repeat); r++) {
  const t0 = performance.now();
  out = await session.run(feeds);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
const ms = times[Math.floor(times.length / 2)];
const outputs = {};
for (const [k, v] of Object.entries(out))
  outputs[k] = { dims: v.dims, data: Array.from(v.data, (x) => (typeof x === "bigint" ? Number(x) : x)) };
process.stdout.write(JSON.stringify({ outputs, ms }));
