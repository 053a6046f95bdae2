// Models of the speech engine's tests, authored at test time by fixture.py
// with python3-onnx, and a reference run through onnxruntime-node directly.
#pragma once

#include <nlohmann/json.hpp>

#include "tests/media/kokoro/fixture.h"

namespace varnel::kokoro::testing {

inline std::string capture(const std::vector<std::string>& argv, bool* ok = nullptr) {
  auto c = Child::start(argv, {.pipe_out = true, .err = Child::Err::Inherit});
  if (!c) return {};
  auto out = c->read_all();
  bool done = c->wait();
  if (ok) *ok = done;
  return out ? *out : std::string();
}

inline void fixture(const std::vector<std::string>& args, bool* ok = nullptr) {
  std::vector<std::string> argv{KOKORO_PYTHON, VARNEL_SOURCE_DIR "/tests/media/kokoro/fixture.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  bool done = false;
  capture(argv, &done);
  if (ok) *ok = done;
  ASSERT_TRUE(ok || done) << args[0];
}

// Runs `model` with onnxruntime-node: {name: {dims, data}}.
inline nlohmann::json reference(const fs::path& model, const nlohmann::json& inputs, int repeat = 1,
                                double* ms = nullptr) {
  TempDir t("ref");
  write(t.path() / "inputs.json", inputs.dump());
  auto out = capture({"node", VARNEL_SOURCE_DIR "/tests/media/kokoro/run_model.mjs", KOKORO_RUNTIME, model.string(),
                      (t.path() / "inputs.json").string(), std::to_string(repeat)});
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (ms && j.is_object()) *ms = j["ms"];
  return j.is_object() ? j["outputs"] : nlohmann::json();
}

}  // namespace varnel::kokoro::testing
