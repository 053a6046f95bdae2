// What the worker and the programs that run the model beside it share: the
// session options and the inputs of one chunk.

// The pool's threads sleep when they wait rather than spin: spinning holds
// a core per thread, which on a busy machine slows the run itself many
// times over and delays the samples' way out.
export const sessionOptions = {
  graphOptimizationLevel: "all",
  extra: { session: { intra_op: { allow_spinning: "0" } } },
};

// A chunk's request, <u32 T><T int64 ids><256 f32 style><f32 speed> in
// the machine's own (little-endian) order, as the model's three inputs.
export function chunkFeeds(ort, names, body) {
  const t = body.readUInt32LE(0);
  const at = 4 + 8 * t;
  if (body.length !== at + 1024 + 4) throw new Error("a malformed chunk request");
  const ids = new BigInt64Array(t);
  new Uint8Array(ids.buffer).set(body.subarray(4, at));
  const style = new Float32Array(256);
  new Uint8Array(style.buffer).set(body.subarray(at, at + 1024));
  const speed = new Float32Array([body.readFloatLE(at + 1024)]);
  return {
    [names[0]]: new ort.Tensor("int64", ids, [1, t]),
    [names[1]]: new ort.Tensor("float32", style, [1, 256]),
    [names[2]]: new ort.Tensor("float32", speed, [1]),
  };
}
