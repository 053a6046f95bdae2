// Loading the speech model: "model.onnx" parsed and edited before it ever
// runs. The edit forgets the stored value types and shapes, adds a tiny
// constant to both operands of every division that feeds an arc-tangent
// (and to the Greater and Div nodes that read the same numerator), and
// adds a fixed pseudo-random dither of at most 5e-7 to the signal of every
// STFT node, with a trailing axis of length 1. Added nodes are named after
// the node they serve ("{div}.eps", "{stft}.dither.out", …). Blocking (file
// read, parse); any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::kokoro {

// The edited model, serialized; failures name what could not be read or
// edited.
Result<std::string> patch_model(std::string_view onnx_bytes);
Result<std::string> load_model(const std::filesystem::path& dir);

}  // namespace varnel::kokoro
