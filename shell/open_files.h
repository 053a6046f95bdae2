// Files the system opens with the program (a double-click on a CBZ in the
// file manager, "Open with"), and the foreground window that makes
// background library work step aside while such a file is being opened.
//
// queue() and take_open_files run on the main thread; the foreground values
// are atomics that any thread may read or raise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"

namespace varnel::open_files {

// Milliseconds since the Unix epoch (0 when the clock reads earlier).
std::uint64_t now_ms();

// Raises the foreground deadline to at least `until_ms`; never lowers it.
void raise_foreground_until(std::uint64_t until_ms);
std::uint64_t foreground_until();

// Held while a file is being resolved: background work waits meanwhile and
// for 3 seconds after it is dropped.
class ForegroundGuard {
 public:
  ForegroundGuard();
  ~ForegroundGuard();
  ForegroundGuard(const ForegroundGuard&) = delete;
  ForegroundGuard& operator=(const ForegroundGuard&) = delete;
};

// Blocks while the foreground window is open, at most 15 seconds per call;
// returns at once when it is closed.
void yield_to_foreground();

// The comic archives among `paths` (existing regular files named .cbz or
// .cbr in any case), as text, in order.
std::vector<std::string> keep_archives(const std::vector<std::filesystem::path>& paths);

// Keeps the archives among `paths`; when any is left, opens the foreground
// window for 8 seconds, appends them to PendingOpenFiles, reveals the main
// window and emits "open-files". Returns how many were queued.
std::size_t queue(App& app, const std::vector<std::filesystem::path>& paths);

// take_open_files.
void register_commands();

}  // namespace varnel::open_files
