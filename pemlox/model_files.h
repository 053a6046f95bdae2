// The files of one installed language-pair folder, recognized by the start
// of their names: "model.", "vocab." (both sides) or "srcvocab." and
// "trgvocab.", and the optional "lex.". When several names share a start,
// the one listed last wins. Reads the folder once; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pemlox/outcome.h"

namespace varnel::pemlox {

struct ModelFiles {
  std::filesystem::path model, src_vocab, trg_vocab;  // one path twice for a shared vocabulary
  std::optional<std::filesystem::path> lex;
};

// Nothing when the model or a vocabulary is missing.
std::optional<ModelFiles> find_model_files(const std::filesystem::path& dir);

// A whole file's bytes, or the system's text for the failure.
Outcome<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

}  // namespace varnel::pemlox
