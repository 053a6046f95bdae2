// Where the translation notes and the saved translations live.
#pragma once

#include <filesystem>

namespace varnel::translate::llm {
// Sets and creates DATA/translate-context; a second call changes nothing.
void init(const std::filesystem::path& data_dir);
// Empty before init.
std::filesystem::path context_dir();
}  // namespace varnel::translate::llm

namespace varnel::translate::history {
// Sets and creates DATA/translate-history; a second call changes nothing.
void init(const std::filesystem::path& data_dir);
// Empty before init.
std::filesystem::path history_dir();
}  // namespace varnel::translate::history
