// Where the translation notes and the saved translations live.
#pragma once

#include <filesystem>

namespace varnel::llm {
// Sets and creates DATA/translate-context.
void init(const std::filesystem::path& data_dir);
std::filesystem::path context_dir();
}  // namespace varnel::llm

namespace varnel::history {
// Sets and creates DATA/translate-history.
void init(const std::filesystem::path& data_dir);
std::filesystem::path history_dir();
}  // namespace varnel::history
