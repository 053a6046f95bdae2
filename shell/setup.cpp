/*
 * Looks up each directory just before its group runs and hands it to that group's callbacks in
 * list order.
 */
#include "shell/setup.h"

#include "shell/dirs.h"

namespace varnel {

void run_dir_steps(const DirInits& inits) {
  auto step = [](std::optional<std::filesystem::path> dir, const std::vector<DirInit>& fns) {
    if (!dir) return;
    for (const auto& fn : fns) fn(*dir);
  };
  step(dirs::cache_dir(), inits.cache);
  step(dirs::local_data_dir(), inits.local_data);
  step(dirs::data_dir(), inits.data);
}

}  // namespace varnel
