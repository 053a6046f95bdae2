#!/usr/bin/python3
"""Fixtures of the speech engine's tests, made at test time.

fixture.py serve ROOT        prints its port, then serves ROOT's files on
                             127.0.0.1 (404 for others) until stdin closes;
                             each request's path and User-Agent are appended
                             to ROOT.requests
fixture.py model OUT HIDDEN  a stand-in speech model with the real inputs and
                             output, Gather, MatMul, STFT and Atan(Div) nodes
fixture.py cases DIR         the small graphs of the load tests
fixture.py check MODEL       runs onnx.checker and prints the nodes as JSON
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def serve(root):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            with open(root + ".requests", "a") as log:
                log.write(json.dumps({"path": self.path, "agent": self.headers.get("User-Agent")}) + "\n")
            path = os.path.join(root, self.path.lstrip("/"))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


def model(out, hidden):
    import numpy as np
    from onnx import TensorProto, helper, numpy_helper, save

    rng = np.random.default_rng(7)
    frame = 64

    def init(name, arr):
        return numpy_helper.from_array(np.asarray(arr), name)

    inits = [
        init("E", rng.normal(0, 0.5, (178, 32)).astype(np.float32)),
        init("W1", rng.normal(0, 0.2, (32, hidden)).astype(np.float32)),
        init("Ws", rng.normal(0, 0.05, (256, hidden)).astype(np.float32)),
        init("W2", rng.normal(0, 0.05, (hidden, frame)).astype(np.float32)),
        init("flat", np.array([1, -1], dtype=np.int64)),
        init("all", np.array([-1], dtype=np.int64)),
        init("step", np.array(16, dtype=np.int64)),
        init("length", np.array(frame, dtype=np.int64)),
        init("s0", np.array([0], dtype=np.int64)),
        init("s1", np.array([1], dtype=np.int64)),
        init("s2", np.array([2], dtype=np.int64)),
        init("ax3", np.array([3], dtype=np.int64)),
        init("zero", np.array(0, dtype=np.float32)),
        init("small", np.array(0.01, dtype=np.float32)),
    ]
    nodes = [
        helper.make_node("Gather", ["E", "input_ids"], ["emb"], name="embed"),
        helper.make_node("MatMul", ["emb", "W1"], ["h1"], name="mm1"),
        helper.make_node("MatMul", ["style", "Ws"], ["hs"], name="mms"),
        helper.make_node("Add", ["h1", "hs"], ["h2"], name="mix"),
        helper.make_node("Tanh", ["h2"], ["h3"], name="act"),
        helper.make_node("MatMul", ["h3", "W2"], ["h4"], name="mm2"),
        helper.make_node("Mul", ["h4", "speed"], ["h5"], name="pace"),
        helper.make_node("Reshape", ["h5", "flat"], ["signal"], name="flatten"),
        helper.make_node("Tanh", ["signal"], ["audio"], name="squash"),
        helper.make_node("STFT", ["signal", "step", "", "length"], ["spec"], name="stft"),
        helper.make_node("Slice", ["spec", "s0", "s1", "ax3"], ["re"], name="real"),
        helper.make_node("Slice", ["spec", "s1", "s2", "ax3"], ["im"], name="imag"),
        helper.make_node("Div", ["im", "re"], ["ratio"], name="phase_div"),
        helper.make_node("Atan", ["ratio"], ["phase"], name="phase"),
        helper.make_node("Greater", ["im", "zero"], ["upper"], name="upper"),
        helper.make_node("Cast", ["upper"], ["upper_f"], to=TensorProto.FLOAT, name="upper_f"),
        helper.make_node("Mul", ["phase", "upper_f"], ["ph2"], name="masked"),
        helper.make_node("Mul", ["ph2", "small"], ["ph3"], name="quiet"),
        helper.make_node("Reshape", ["ph3", "all"], ["ph4"], name="ph_flat"),
        helper.make_node("Reshape", ["audio", "all"], ["audio_flat"], name="audio_flat"),
        helper.make_node("Concat", ["audio_flat", "ph4"], ["waveform"], axis=0, name="join"),
    ]
    graph = helper.make_graph(
        nodes,
        "speech",
        [
            helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "T"]),
            helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, 256]),
            helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1]),
        ],
        [helper.make_tensor_value_info("waveform", TensorProto.FLOAT, ["N"])],
        inits,
        value_info=[helper.make_tensor_value_info("signal", TensorProto.FLOAT, [1, "L"])],
    )
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    save(m, out)


def cases(folder):
    from onnx import TensorProto, helper, save

    def write(name, nodes, inputs, outputs, value_info=()):
        g = helper.make_graph(nodes, name, inputs, outputs, value_info=list(value_info))
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 17)])
        m.ir_version = 8
        save(m, os.path.join(folder, name + ".onnx"))

    f = lambda n, shape: helper.make_tensor_value_info(n, TensorProto.FLOAT, shape)
    b = lambda n, shape: helper.make_tensor_value_info(n, TensorProto.BOOL, shape)
    zero = helper.make_node("Constant", [], ["zero"], name="zero", value=helper.make_tensor("z", TensorProto.FLOAT, [], [0.0]))
    write(
        "atan",
        [
            zero,
            helper.make_node("Div", ["a", "b"], ["q"], name="div"),
            helper.make_node("Atan", ["q"], ["t"], name="atan"),
            helper.make_node("Greater", ["a", "zero"], ["ga"], name="ga"),
            helper.make_node("Greater", ["b", "zero"], ["gb"], name="gb"),
            helper.make_node("Mul", ["a", "b"], ["m"], name="mul"),
            helper.make_node("Atan", ["m"], ["t2"], name="atan_mul"),
        ],
        [f("a", [1, 4]), f("b", [1, 4])],
        [f("t", [1, 4]), b("ga", [1, 4]), b("gb", [1, 4]), f("t2", [1, 4])],
        [f("q", [1, 4]), f("m", [1, 4])],
    )
    write(
        "stft",
        [
            helper.make_node("Constant", [], ["step"], name="step", value=helper.make_tensor("s", TensorProto.INT64, [], [4])),
            helper.make_node("Constant", [], ["len"], name="len", value=helper.make_tensor("l", TensorProto.INT64, [], [8])),
            helper.make_node("Identity", ["x"], ["sig"], name="sig"),
            helper.make_node("STFT", ["sig", "step", "", "len"], ["spec"], name="stft"),
        ],
        [f("x", [1, 64])],
        [f("spec", [1, 15, 5, 2])],
    )
    write("bare_atan", [helper.make_node("Atan", [], ["t"], name="atan")], [f("a", [1])], [f("t", [1])])
    write(
        "short_div",
        [helper.make_node("Div", ["a"], ["q"], name="div"), helper.make_node("Atan", ["q"], ["t"], name="atan")],
        [f("a", [1])],
        [f("t", [1])],
    )


def check(path):
    import onnx

    m = onnx.load(path)
    onnx.checker.check_model(m)
    print(json.dumps({
        "nodes": [{"name": n.name, "op": n.op_type, "inputs": list(n.input)} for n in m.graph.node],
        "value_info": [v.name for v in m.graph.value_info],
    }))


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "serve":
        serve(sys.argv[2])
    elif what == "model":
        model(sys.argv[2], int(sys.argv[3]))
    elif what == "cases":
        cases(sys.argv[2])
    elif what == "check":
        check(sys.argv[2])
