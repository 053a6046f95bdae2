#include "mt/model_dir.h"

#include "base/mutex.h"

namespace varnel::offline_mt {
namespace {
// Never destroyed: the worker thread may still read it at exit.
base::Guarded<std::optional<std::filesystem::path>>& folder() {
  static auto* f = new base::Guarded<std::optional<std::filesystem::path>>;
  return *f;
}
}  // namespace

void init(const std::filesystem::path& local_data_dir) {
  folder().with([&](auto& d) {
    if (!d) d = local_data_dir / "offline-mt";
  });
}

std::optional<std::filesystem::path> dir() {
  return folder().with([](const auto& d) { return d; });
}

std::filesystem::path model_dir() { return dir().value_or(std::filesystem::path()); }

}  // namespace varnel::offline_mt
