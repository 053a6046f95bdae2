// The model edit on small graphs authored at test time.
#include "media/kokoro/graph.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cmath>

#include "tests/media/kokoro/models.h"

namespace varnel::kokoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the model edit both by its structure and by running the result. The fixture script first
// writes a set of small models into a fresh folder for each test, and a test then loads one by its
// file stem and passes it through patch_model. Accepted edits are compared node by node, written
// back to disk, validated and run on real numbers in onnxruntime-node. The last test covers inputs
// that have to come back as errors.
class KokoroGraph : public ::testing::Test {
 protected:
  void SetUp() override { testing::fixture({"cases", dir_.path().string()}); }
  // A refusal is recorded with EXPECT and yields an empty string, because ASSERT cannot be used in
  // a function that returns a value.
  std::string patched(const std::string& name) {
    auto p = patch_model(testing::slurp(dir_.path() / (name + ".onnx")));
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : std::string();
  }
  // The reference points into `m`, so the model has to outlive it. An absent name throws, which
  // fails the test with that name in the message.
  static const onnx::NodeProto& node(const onnx::ModelProto& m, const std::string& name) {
    for (const auto& n : m.graph().node())
      if (n.name() == name) return n;
    throw std::runtime_error("no node " + name);
  }
  static std::vector<std::string> inputs(const onnx::NodeProto& n) { return {n.input().begin(), n.input().end()}; }
  testing::TempDir dir_{"graph"};
};

using Inputs = std::vector<std::string>;

TEST_F(KokoroGraph, GuardsTheDivisionThatFeedsAnArcTangent) {
  auto bytes = patched("atan");
  onnx::ModelProto m;
  ASSERT_TRUE(m.ParseFromString(bytes));
  // Both operands are rerouted through nodes that share one constant. For a = 0 and b = 0 the
  // quotient becomes 1e-20 / 1e-20 = 1 instead of NaN, while 1 + 1e-20 is still exactly 1 in
  // float, so ordinary values do not move.
  EXPECT_EQ(inputs(node(m, "div")), (Inputs{"div.num_eps", "div.den_eps"}));
  EXPECT_EQ(inputs(node(m, "div.num_eps")), (Inputs{"a", "div.eps"}));
  EXPECT_EQ(inputs(node(m, "div.den_eps")), (Inputs{"b", "div.eps"}));
  EXPECT_EQ(node(m, "div.eps").attribute(0).t().float_data(0), 1e-20f);
  EXPECT_EQ(inputs(node(m, "ga")), (Inputs{"div.num_eps", "zero"}));  // reads a + 1e-20 too
  EXPECT_EQ(inputs(node(m, "gb")), (Inputs{"b", "zero"}));            // b itself stays
  EXPECT_EQ(inputs(node(m, "atan_mul")), (Inputs{"m"}));
  EXPECT_EQ(m.graph().value_info_size(), 0);  // stored facts forgotten
  EXPECT_EQ(m.graph().input(0).type().tensor_type().shape().dim(1).dim_value(), 4);
  // The result is a valid model, the same on every load.
  testing::write(dir_.path() / "patched.onnx", bytes);
  // Passing `&ok` keeps fixture() from asserting by itself, so the script's exit status is judged
  // here.
  bool ok = false;
  testing::fixture({"check", (dir_.path() / "patched.onnx").string()}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(patched("atan"), bytes);
  // And it runs: a zero numerator and divisor no longer give NaN.
  auto out =
      testing::reference(dir_.path() / "patched.onnx",
                         json::array({{{"name", "a"}, {"type", "float32"}, {"dims", {1, 4}}, {"data", {0, 1, -1, 0}}},
                                      {{"name", "b"}, {"type", "float32"}, {"dims", {1, 4}}, {"data", {0, 1, 1, 2}}}}));
  // reference() gives a null JSON value when the run printed no object, so this has to stop the
  // test before the lookup below.
  ASSERT_TRUE(out.contains("t")) << out;
  for (double v : out["t"]["data"]) EXPECT_FALSE(std::isnan(v));
}

TEST_F(KokoroGraph, DithersTheStftSignalWithATrailingAxis) {
  auto bytes = patched("stft");
  onnx::ModelProto m;
  ASSERT_TRUE(m.ParseFromString(bytes));
  EXPECT_EQ(inputs(node(m, "stft"))[0], "stft.unsqueeze");
  EXPECT_EQ(inputs(node(m, "stft.dither.zero")), (Inputs{"sig", "stft.dither.c0"}));
  // The generator's constants are int64 because 1103515245 * 2 is already beyond a signed 32-bit
  // integer.
  EXPECT_EQ(node(m, "stft.dither.lcg_a").attribute(0).t().int64_data(0), 1103515245);
  EXPECT_EQ(node(m, "stft.dither.lcg_m").attribute(0).t().int64_data(0), 2147483648LL);
  // Read the dithered signal out beside the spectrum.
  auto* extra = m.mutable_graph()->add_output();
  // An inner value is returned by the runtime only if it is listed as a graph output. The three
  // dimensions carry no value, which declares the rank and leaves the sizes open.
  extra->set_name("stft.unsqueeze");
  extra->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  for (int i = 0; i < 3; ++i) extra->mutable_type()->mutable_tensor_type()->mutable_shape()->add_dim();
  testing::write(dir_.path() / "patched.onnx", m.SerializeAsString());
  bool ok = false;
  testing::fixture({"check", (dir_.path() / "patched.onnx").string()}, &ok);
  EXPECT_TRUE(ok);
  std::vector<float> x(64);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 0.3f);
  auto out = testing::reference(dir_.path() / "patched.onnx",
                                json::array({{{"name", "x"}, {"type", "float32"}, {"dims", {1, 64}}, {"data", x}}}));
  ASSERT_TRUE(out.contains("stft.unsqueeze")) << out;
  EXPECT_EQ(out["stft.unsqueeze"]["dims"], json({1, 64, 1}));
  EXPECT_EQ(out["spec"]["dims"], json({1, 15, 5, 2}));
  const auto& d = out["stft.unsqueeze"]["data"];
  // The dither moves a sample by at most half of 1e-6 either way; the extra 1e-8 is room for float
  // rounding.
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_LE(std::abs(d[i].get<double>() - x[i]), 5.1e-7) << i;
  const float scale = 1e-6f / 2147483648.0f, half = 1e-6f / 2.0f;
  for (std::int64_t k : {1, 2}) {
    // k is the sample's position counted from 1. For k = 1 the remainder is 1103527590, about
    // 0.514 of the modulus, so the offset is about +1.4e-8. For k = 2 the sum 2207042835 wraps to
    // 59559187, and the offset is about -4.72e-7.
    float r = static_cast<float>((1103515245LL * k + 12345) % 2147483648LL) * scale;
    EXPECT_FLOAT_EQ(d[k - 1].get<float>(), x[k - 1] + (r - half)) << k;
  }
}

TEST_F(KokoroGraph, RefusesWhatCannotBeEdited) {
  // Any error will do for these two; only the unparsable input below has its wording pinned.
  for (const char* name : {"bare_atan", "short_div"}) {
    auto p = patch_model(testing::slurp(dir_.path() / (std::string(name) + ".onnx")));
    EXPECT_FALSE(p) << name;
  }
  EXPECT_EQ(patch_model("not a model").error(), "model.onnx is not an ONNX model");
}

}  // namespace
}  // namespace varnel::kokoro
