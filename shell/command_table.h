// The fixed table of the program's commands (see command_table.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace varnel {

enum class Mode {
  Sync,      // runs on the main thread, answered before the handler returns
  Async,     // a task on the async pool
  Blocking,  // a task on the blocking pool (file and CPU work)
};

struct CommandInfo {
  std::string_view name;
  std::vector<std::string_view> keys;  // argument keys, in decode order
  Mode mode;
  bool app;    // receives the application handle
  bool state;  // receives a managed state object
  int subsystem;
};

inline constexpr std::size_t kMinNameLength = 7;
inline constexpr std::size_t kMaxNameLength = 30;

std::span<const CommandInfo> command_table();
// nullptr for any name that is not a command.
const CommandInfo* find_command(std::string_view name);

}  // namespace varnel
