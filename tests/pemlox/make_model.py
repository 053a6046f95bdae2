#!/usr/bin/python3
"""Writes a tiny translation model in the Marian binary layout, and answers
for it with a numpy forward pass written from the format's description.

make_model.py OUT_DIR --vocab N --eos ID [options]   writes OUT_DIR/model.bin
(and OUT_DIR/lex.bin with --shortlist), and OUT_DIR/reference.json holding, for
every --case (comma-separated source ids, end-of-sentence included), the
greedy target ids and the logits of every step.
"""
import argparse
import json
import math
import os
import struct

import numpy as np

f32 = np.float32


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--vocab", type=int, required=True)
    p.add_argument("--trg-vocab", type=int, default=0, help="separate target vocabulary size")
    p.add_argument("--eos", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--kind", choices=["float", "int8"], default="float")
    p.add_argument("--separate", action="store_true", help="encoder_Wemb and decoder_Wemb")
    p.add_argument("--no-yml", action="store_true", help="default sizes, no special:model.yml")
    p.add_argument("--dim", type=int, default=16)
    p.add_argument("--heads", type=int, default=2)
    p.add_argument("--enc", type=int, default=2)
    p.add_argument("--dec", type=int, default=2)
    p.add_argument("--ffn", type=int, default=32)
    p.add_argument("--shortlist", type=int, default=-1, help="first count of a shortlist")
    p.add_argument("--shared-vocab", action="store_true", help="shortlist admits the source ids")
    p.add_argument("--bias-on", type=int, action="append", default=[], help="a large output bias on this id")
    p.add_argument("--flat-output", action="store_true", help="zero output embedding")
    p.add_argument("--case", action="append", default=[])
    return p.parse_args()


class Writer:
    def __init__(self):
        self.items = []

    def add(self, name, code, shape, data):
        self.items.append((name.encode() + b"\0", code, shape, data))

    def f32(self, name, arr):
        arr = np.ascontiguousarray(arr, dtype=f32)
        self.add(name, 0x0404, list(arr.shape), arr.tobytes())

    def int8(self, name, shape, stored, q):
        self.add(name, 0x0101, shape, stored.astype(np.int8).tobytes() + struct.pack("<f", q))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(struct.pack("<QQ", 1, len(self.items)))
            for name, code, shape, data in self.items:
                f.write(struct.pack("<QQQQ", len(name), code, len(shape), len(data)))
            for name, *_ in self.items:
                f.write(name)
            for _, _, shape, _ in self.items:
                f.write(struct.pack("<%di" % len(shape), *shape))
            f.write(struct.pack("<Q", 5) + b"\0" * 5)
            for *_, data in self.items:
                f.write(data)


def quantize(w):
    q = f32(127.0) / f32(max(float(np.abs(w).max()), 1e-6))
    return np.clip(np.rint(w * q), -127, 127).astype(np.int8), q


class Model:
    """Parameters as the reference computes with them."""

    def __init__(self, a):
        self.a = a
        self.rng = np.random.default_rng(a.seed)
        if a.no_yml:
            a.dim, a.heads, a.enc, a.dec, a.ffn = 384, 8, 6, 4, 1536
        self.dim = a.dim
        self.w = Writer()
        self.mats = {}  # name -> (kind, data) used by affine
        self.vecs = {}
        self.qa = f32(127.0 / 6.0)
        # Deep, wide random stacks amplify rounding differences; smaller
        # weights keep the default-size model well-conditioned.
        self.gain = 0.3 if a.no_yml else 1.0

    def rand(self, *shape, scale=1.0):
        return (self.rng.standard_normal(shape) * scale).astype(f32)

    def matrix(self, name, k, n):
        w = self.rand(k, n, scale=self.gain / math.sqrt(k))
        if self.a.kind == "float":
            self.w.f32(name, w)
            self.mats[name] = ("float", w)
        else:
            stored, q = quantize(w.T)  # n groups of k
            self.w.int8(name, [k, n], stored, float(q))
            self.w.f32(name + "_QuantMultA", np.array([self.qa], dtype=f32))
            self.mats[name] = ("int8", stored, f32(q), self.qa)

    def vector(self, name, n, scale=0.1, offset=0.0):
        v = (self.rand(1, n, scale=scale) + f32(offset)).astype(f32)
        self.w.f32(name, v)
        self.vecs[name] = v.reshape(-1)

    def layernorm(self, key):
        self.vector(key + "_ln_scale", self.dim, 0.1, 1.0)
        self.vector(key + "_ln_bias", self.dim, 0.1)

    def embedding(self, name, rows, flat=False):
        e = self.rand(rows, self.dim, scale=0.5)
        if flat:
            e[:] = 0
        if self.a.kind == "float":
            self.w.f32(name, e)
            return e
        stored, q = quantize(e)
        if flat:
            stored[:] = 0
            q = f32(1.0)
        self.w.int8(name, [rows, self.dim], stored, float(q))
        return stored.astype(f32) * (f32(1.0) / q), stored, q

    def attention_block(self, p):
        for x in "qkvo":
            self.matrix(p + "_W" + x, self.dim, self.dim)
            self.vector(p + "_b" + x, self.dim)
        self.layernorm(p + "_Wo")

    def ffn_block(self, p):
        self.matrix(p + "_W1", self.dim, self.a.ffn)
        self.vector(p + "_b1", self.a.ffn)
        self.matrix(p + "_W2", self.a.ffn, self.dim)
        self.vector(p + "_b2", self.dim)
        self.layernorm(p + "_ffn")

    def build(self):
        a, d = self.a, self.dim
        if not a.no_yml:
            yml = ("dim-emb: %d\ntransformer-heads: %d\nenc-depth: %d\ndec-depth: %d\ntransformer-dim-ffn: %d\n"
                   % (a.dim, a.heads, a.enc, a.dec, a.ffn)).encode()
            self.w.add("special:model.yml", 0x0101, [len(yml)], yml)
        trg_rows = a.trg_vocab or a.vocab
        if a.separate or a.trg_vocab:
            src = self.embedding("encoder_Wemb", a.vocab)
            trg = self.embedding("decoder_Wemb", trg_rows, a.flat_output)
        else:
            src = trg = self.embedding("Wemb", a.vocab, a.flat_output)
        self.src_emb = src if a.kind == "float" else src[0]
        self.trg_emb = trg if a.kind == "float" else trg[0]
        self.trg_int8 = None if a.kind == "float" else (trg[1], trg[2])
        bias = self.rand(trg_rows, scale=0.1)
        for i in a.bias_on:
            bias[i] = f32(1000.0)
        self.w.f32("decoder_ff_logit_out_b", bias.reshape(1, -1))
        self.out_bias = bias
        if a.kind == "int8":
            self.w.f32("none_QuantMultA", np.array([self.qa], dtype=f32))
        for l in range(1, a.enc + 1):
            p = "encoder_l%d" % l
            self.attention_block(p + "_self")
            self.ffn_block(p + "_ffn")
        for l in range(1, a.dec + 1):
            p = "decoder_l%d" % l
            self.matrix(p + "_rnn_W", d, d)
            self.matrix(p + "_rnn_Wf", d, d)
            self.vector(p + "_rnn_bf", d)
            self.layernorm(p + "_rnn_ffn")
            self.attention_block(p + "_context")
            self.ffn_block(p + "_ffn")
        self.w.save(os.path.join(a.out, "model.bin"))

    # The reference forward pass.
    def affine(self, name, x, bias):
        m = self.mats[name]
        b = self.vecs[bias] if bias else np.zeros(m[1].shape[0] if m[0] == "int8" else m[1].shape[1], f32)
        if m[0] == "float":
            return (x.astype(f32) @ m[1] + b).astype(f32)
        _, stored, qw, qa = m
        return int8_product(x, stored, qw, qa, b)

    def layer_norm(self, x, key):
        g, b = self.vecs[key + "_ln_scale"], self.vecs[key + "_ln_bias"]
        mean = x.mean(axis=1, keepdims=True, dtype=np.float64)
        var = ((x - mean) ** 2).mean(axis=1, keepdims=True)
        return ((x - mean) / np.sqrt(var + 1e-6) * g + b).astype(f32)

    def positions(self, ids, first, target):
        d = self.dim
        h = d // 2
        out = np.zeros((len(ids), d), f32)
        table = self.trg_emb if target else self.src_emb
        for k, i in enumerate(ids):
            p = first + k
            row = np.zeros(d, f32) if (target and p == 0) else table[i]
            for c in range(d):
                freq = math.pow(1e-4, (c % h) / (h - 1))
                out[k, c] = math.sin(freq * p + (c // h) * math.pi / 2) + row[c] * math.sqrt(d)
        return out

    def attention(self, name, q_in, mem, kv=None):
        q = self.affine(name + "_Wq", q_in, name + "_bq")
        k = self.affine(name + "_Wk", mem, name + "_bk")
        v = self.affine(name + "_Wv", mem, name + "_bv")
        heads, d = self.a.heads, self.dim // self.a.heads
        c = np.zeros_like(q)
        for h in range(heads):
            cols = slice(h * d, h * d + d)
            s = (q[:, cols] @ k[:, cols].T) / math.sqrt(d)
            s = np.exp(s - s.max(axis=1, keepdims=True))
            c[:, cols] = (s / s.sum(axis=1, keepdims=True)) @ v[:, cols]
        return self.affine(name + "_Wo", c, name + "_bo")

    def ffn(self, name, x):
        h = np.maximum(self.affine(name + "_W1", x, name + "_b1"), 0)
        return self.layer_norm(self.affine(name + "_W2", h, name + "_b2") + x, name + "_ffn")

    def encode(self, ids):
        x = self.positions(ids, 0, False)
        for l in range(1, self.a.enc + 1):
            p = "encoder_l%d" % l
            x = self.layer_norm(self.attention(p + "_self", x, x) + x, p + "_self_Wo")
            x = self.ffn(p + "_ffn", x)
        return x

    def step(self, prev, t, enc, states):
        x = self.positions([prev], t, True)
        for l in range(1, self.a.dec + 1):
            p = "decoder_l%d" % l
            w = self.affine(p + "_rnn_W", x, None)
            f = self.affine(p + "_rnn_Wf", x, p + "_rnn_bf")
            s = 1 / (1 + np.exp(-f))
            states[l] = (s * states[l] + (1 - s) * w).astype(f32)
            y = self.layer_norm(np.maximum(states[l], 0) + x, p + "_rnn_ffn")
            z = self.layer_norm(self.attention(p + "_context", y, enc) + y, p + "_context_Wo")
            x = self.ffn(p + "_ffn", z)
        return x

    def logits(self, row, cands):
        if self.trg_int8 is None:
            full = (row @ self.trg_emb.T).reshape(-1) + self.out_bias
            return full if cands is None else full[cands]
        stored, q = self.trg_int8
        rows = stored if cands is None else stored[cands]
        bias = self.out_bias if cands is None else self.out_bias[cands]
        return int8_product(row, rows, q, self.qa, bias).reshape(-1)

    def greedy(self, ids, cands):
        enc = self.encode(ids)
        states = {l: np.zeros((1, self.dim), f32) for l in range(1, self.a.dec + 1)}
        limit = min(math.ceil(2 * len(ids)) + 4, 256)
        prev, out, steps = self.a.eos, [], []
        for t in range(limit):
            lg = self.logits(self.step(prev, t, enc, states), cands)
            steps.append([float(v) for v in lg])
            best = int(np.argmax(lg))  # the first of equal values
            nxt = best if cands is None else int(cands[best])
            if nxt == self.a.eos:
                break
            out.append(nxt)
            prev = nxt
        return out, steps


def int8_product(x, stored, qw, qa, bias):
    q = np.clip(np.rint(x.astype(f32) * f32(qa)), -127, 127).astype(np.int64)
    acc = q @ stored.astype(np.int64).T
    return (acc.astype(np.float64) / (float(qa) * float(qw)) + bias).astype(f32)


def shortlist(a, rows, rng):
    first = a.shortlist
    offsets, ids = [0], []
    for _ in range(a.vocab):
        ids.extend(int(i) for i in rng.integers(0, rows, size=3))
        offsets.append(len(ids))
    with open(os.path.join(a.out, "lex.bin"), "wb") as f:
        f.write(struct.pack("<QQQQQQ", 0xF11A, 0, first, 0, len(offsets), len(ids)))
        f.write(struct.pack("<%dQ" % len(offsets), *offsets))
        f.write(struct.pack("<%dI" % len(ids), *ids))

    def candidates(src):
        s = set(range(first))
        for i in src:
            if a.shared_vocab:
                s.add(i)
            if i + 1 < len(offsets):
                s.update(ids[offsets[i]:offsets[i + 1]])
        n = first
        while len(s) % 8 and n < rows:
            s.add(n)
            n += 1
        return sorted(s)

    return candidates


def main():
    a = parse()
    os.makedirs(a.out, exist_ok=True)
    m = Model(a)
    m.build()
    rows = a.trg_vocab or a.vocab
    cand_of = shortlist(a, rows, np.random.default_rng(a.seed + 1)) if a.shortlist >= 0 else None
    cases = []
    for c in a.case:
        ids = [int(i) for i in c.split(",")]
        cands = cand_of(ids) if cand_of else None
        out, steps = m.greedy(ids, cands)
        cases.append({"source": ids, "ids": out, "logits": steps, "candidates": cands})
    with open(os.path.join(a.out, "reference.json"), "w") as f:
        json.dump({"cases": cases}, f)


if __name__ == "__main__":
    main()
