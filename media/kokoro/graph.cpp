/*
 * Rewrites an ONNX model in memory before it is run. patch_model parses the bytes, drops stored
 * shapes that the edits could make false, adds nodes around Atan and STFT, then sorts the nodes
 * and serializes the result. Editor appends new nodes at the end of the graph, so existing indices
 * stay valid during the edits, but the sort has to come last to restore the order ONNX demands.
 * Tensors are linked by name alone, so a new node takes effect once some input is set to its name.
 */
#include "media/kokoro/graph.h"

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/errno_text.h"
#include "base/read_file.h"

namespace varnel::kokoro {
namespace {

using onnx::GraphProto;
using onnx::NodeProto;
using onnx::TensorProto;

// An empty domain and ai.onnx both mean the standard operator set; an operator of the same name
// from another domain does not match.
bool is(const NodeProto& n, std::string_view op) {
  return n.op_type() == op && (n.domain().empty() || n.domain() == "ai.onnx");
}

// Node names are optional in ONNX, so the first output stands in for a missing one. New names are
// built on this one, which keeps the additions for different nodes apart.
std::string name_of(const NodeProto& n) { return n.name().empty() ? n.output(0) : n.name(); }

class Editor {
 public:
  explicit Editor(GraphProto& g) : g_(g) {}

  // A node named `name` whose one output carries the same name.
  NodeProto& node(const std::string& name, const std::string& op, std::initializer_list<std::string> inputs) {
    NodeProto* n = g_.add_node();
    n->set_name(name);
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(name);
    return *n;
  }
  std::string bin(const std::string& name, const std::string& op, const std::string& a, const std::string& b) {
    node(name, op, {a, b});
    return name;
  }
  // No dims are set, so the tensor is a scalar and broadcasts against an operand of any shape.
  std::string constant_f(const std::string& name, float v) {
    auto* t = node(name, "Constant", {}).add_attribute();
    t->set_name("value");
    t->set_type(onnx::AttributeProto::TENSOR);
    t->mutable_t()->set_data_type(TensorProto::FLOAT);
    t->mutable_t()->add_float_data(v);
    return name;
  }
  std::string constant_i(const std::string& name, std::int64_t v, bool vector = false) {
    auto* t = node(name, "Constant", {}).add_attribute();
    t->set_name("value");
    t->set_type(onnx::AttributeProto::TENSOR);
    t->mutable_t()->set_data_type(TensorProto::INT64);
    // One dimension of size 1 makes this a list with one element, the form Unsqueeze needs for its
    // axes; without it the value is a scalar.
    if (vector) t->mutable_t()->add_dims(1);
    t->mutable_t()->add_int64_data(v);
    return name;
  }
  std::string cast(const std::string& name, const std::string& from, int to) {
    auto* a = node(name, "Cast", {from}).add_attribute();
    a->set_name("to");
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(to);
    return name;
  }

 private:
  GraphProto& g_;
};

// Removes the recorded types and shapes of computed tensors, leaving them to be inferred again.
// Graph inputs and Constant outputs keep theirs, since the edits do not change them.
void forget_facts(GraphProto& g) {
  std::unordered_set<std::string> inputs, produced;
  for (const auto& i : g.input()) inputs.insert(i.name());
  for (const auto& n : g.node()) {
    if (is(n, "Constant")) continue;
    for (const auto& o : n.output())
      if (!inputs.count(o)) produced.insert(o);
  }
  auto* vi = g.mutable_value_info();
  // Runs backwards, so a deletion does not shift the entries still to be visited.
  for (int i = vi->size() - 1; i >= 0; --i)
    if (produced.count(vi->Get(i).name())) vi->DeleteSubrange(i, 1);
  // Graph outputs keep their element type and rank, which the format
  // requires; their sizes are forgotten.
  for (auto& o : *g.mutable_output()) {
    if (!produced.count(o.name()) || !o.type().has_tensor_type()) continue;
    auto* t = o.mutable_type()->mutable_tensor_type();
    if (t->has_shape())
      for (auto& d : *t->mutable_shape()->mutable_dim()) {
        d.clear_dim_value();
        d.clear_dim_param();
      }
  }
}

// Finds each Atan fed directly by a Div and adds 1e-20 to both sides of the division. For 0/0 this
// gives 1e-20/1e-20 = 1 instead of NaN, while ordinary values are too large for the addition to
// change them.
Result<void> guard_divisions(GraphProto& g, Editor& e) {
  // The count is taken before any edit, so the loop visits the original nodes and not the appended
  // ones.
  const int count = g.node_size();
  for (int i = 0; i < count; ++i) {
    if (!is(g.node(i), "Atan")) continue;
    if (g.node(i).input_size() == 0) return fail("an Atan node without inputs cannot be edited");
    const std::string feed = g.node(i).input(0);
    int div = -1;
    for (int j = 0; j < g.node_size() && div < 0; ++j)
      for (const auto& o : g.node(j).output())
        if (o == feed) div = j;
    if (div < 0 || !is(g.node(div), "Div")) continue;
    if (g.node(div).input_size() < 2) return fail("a Div node with fewer than two inputs cannot be edited");
    const std::string d = name_of(g.node(div));
    const std::string num = g.node(div).input(0), den = g.node(div).input(1);
    const std::string eps = e.constant_f(d + ".eps", 1e-20f);
    const std::string num_eps = e.bin(d + ".num_eps", "Add", num, eps);
    // Other Div and Greater nodes that read the numerator are switched too, so comparisons see the
    // same value that is divided. The new Add must keep the old name as its input, or it would
    // feed itself.
    for (auto& n : *g.mutable_node()) {
      if (n.name() == num_eps || !(is(n, "Greater") || is(n, "Div"))) continue;
      for (auto& in : *n.mutable_input())
        if (in == num) in = num_eps;
    }
    g.mutable_node(div)->set_input(1, e.bin(d + ".den_eps", "Add", den, eps));
  }
  return {};
}

// Adds a tiny repeatable noise to the signal before each STFT, so that silence is not exactly
// zero. Position k gets ((1103515245 * k + 12345) mod 2147483648) scaled to the range 0 to 1e-6,
// less 5e-7. For k = 1 the remainder is 1103527590, about 0.51387 of the modulus, so the noise is
// about 1.4e-8.
Result<void> dither_stft(GraphProto& g, Editor& e, bool axes_as_input) {
  const int count = g.node_size();
  for (int i = 0; i < count; ++i) {
    if (!is(g.node(i), "STFT")) continue;
    if (g.node(i).input_size() == 0) return fail("an STFT node without inputs cannot be edited");
    const std::string s = name_of(g.node(i));
    const std::string x = g.node(i).input(0);
    const std::string d = s + ".dither";
    // Multiplying by zero gives a tensor of the signal's own shape, whatever its length at run
    // time. Adding one and summing along axis 1 turns it into the positions 1, 2, 3 and so on.
    auto zero = e.bin(d + ".zero", "Mul", x, e.constant_f(d + ".c0", 0.0f));
    auto zi = e.cast(d + ".zi", zero, TensorProto::INT64);
    auto ones = e.bin(d + ".ones", "Add", zi, e.constant_i(d + ".one", 1));
    auto idx = e.bin(d + ".idx", "CumSum", ones, e.constant_i(d + ".axis", 1));
    // The product is formed in INT64, because a 32-bit integer would overflow from the second
    // position on.
    auto ha = e.bin(d + ".ha", "Mul", idx, e.constant_i(d + ".lcg_a", 1103515245));
    auto hc = e.bin(d + ".hc", "Add", ha, e.constant_i(d + ".lcg_c", 12345));
    auto hm = e.bin(d + ".hm", "Mod", hc, e.constant_i(d + ".lcg_m", 2147483648LL));
    auto hf = e.cast(d + ".hf", hm, TensorProto::FLOAT);
    auto r = e.bin(d + ".r", "Mul", hf, e.constant_f(d + ".scale", 1e-6f / 2147483648.0f));
    auto noise = e.bin(d + ".noise", "Sub", r, e.constant_f(d + ".half", 1e-6f / 2.0f));
    auto out = e.bin(d + ".out", "Add", x, noise);
    std::string un = s + ".unsqueeze";
    // From opset 13 Unsqueeze takes its axes as an input, before that as an attribute. Axis -1
    // appends a last dimension of size 1, which STFT expects of a real signal.
    if (axes_as_input) {
      e.bin(un, "Unsqueeze", out, e.constant_i(un + ".axes", -1, true));
    } else {
      auto* a = e.node(un, "Unsqueeze", {out}).add_attribute();
      a->set_name("axes");
      a->set_type(onnx::AttributeProto::INTS);
      a->add_ints(-1);
    }
    g.mutable_node(i)->set_input(0, un);
  }
  return {};
}

// Puts every node after the producers of its inputs, keeping the order of
// the rest.
Result<void> sort_nodes(GraphProto& g) {
  // Names without an entry here are graph inputs, initializers or omitted optional inputs, and put
  // no limit on the order.
  std::unordered_map<std::string, int> producer;
  for (int i = 0; i < g.node_size(); ++i)
    for (const auto& o : g.node(i).output()) producer[o] = i;
  // A state of 0 is unvisited, 1 is on the current path and 2 is placed. Meeting a 1 again means
  // that a node depends on itself through others.
  std::vector<int> state(static_cast<std::size_t>(g.node_size()), 0), order;
  bool cycle = false;
  std::function<void(int)> visit = [&](int i) {
    auto& s = state[static_cast<std::size_t>(i)];
    if (s == 2) return;
    if (s == 1) {
      cycle = true;
      return;
    }
    s = 1;
    for (const auto& in : g.node(i).input())
      if (auto p = producer.find(in); p != producer.end() && p->second != i) visit(p->second);
    s = 2;
    // A node is placed after the visits to its producers return. If node 0 reads from appended
    // node 5, the order begins 5, 0, provided that 5 needs nothing else.
    order.push_back(i);
  };
  for (int i = 0; i < g.node_size(); ++i) visit(i);
  if (cycle) return fail("the edited graph has a cycle");
  google::protobuf::RepeatedPtrField<NodeProto> sorted;
  for (int i : order) *sorted.Add() = g.node(i);
  g.mutable_node()->Swap(&sorted);
  return {};
}

}  // namespace

Result<std::string> patch_model(std::string_view onnx_bytes) {
  onnx::ModelProto model;
  if (!model.ParseFromArray(onnx_bytes.data(), static_cast<int>(onnx_bytes.size())))
    return fail("model.onnx is not an ONNX model");
  std::int64_t opset = 0;
  for (const auto& o : model.opset_import())
    if (o.domain().empty() || o.domain() == "ai.onnx") opset = o.version();
  auto& g = *model.mutable_graph();
  // Comes before the edits, so the tensors judged here are those of the model as it was read.
  forget_facts(g);
  Editor e(g);
  if (auto r = guard_divisions(g, e); !r) return fail(r.error());
  if (auto r = dither_stft(g, e, opset >= 13); !r) return fail(r.error());
  if (auto r = sort_nodes(g); !r) return fail(r.error());
  std::string out;
  if (!model.SerializeToString(&out)) return fail("the edited model could not be serialized");
  return out;
}

Result<std::string> load_model(const std::filesystem::path& dir) {
  int err = 0;
  auto bytes = base::read_file(dir / "model.onnx", &err);
  if (!bytes) return fail("model.onnx could not be read: " + base::errno_text(err));
  return patch_model(*bytes);
}

}  // namespace varnel::kokoro
