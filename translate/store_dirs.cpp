#include "translate/store_dirs.h"

#include "base/mutex.h"

namespace varnel {
namespace {

struct Dirs {
  std::filesystem::path context, history;
};

// Never destroyed: detached notes keepers may still ask for them at exit.
base::Guarded<Dirs>& dirs() {
  static auto* d = new base::Guarded<Dirs>;
  return *d;
}

// The first value stays: a second call changes nothing.
void set_dir(std::filesystem::path Dirs::*slot, const std::filesystem::path& dir) {
  bool first = dirs().with([&](Dirs& d) {
    if (!(d.*slot).empty()) return false;
    d.*slot = dir;
    return true;
  });
  if (!first) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

}  // namespace

void translate::llm::init(const std::filesystem::path& data_dir) {
  set_dir(&Dirs::context, data_dir / "translate-context");
}
std::filesystem::path translate::llm::context_dir() {
  return dirs().with([](Dirs& d) { return d.context; });
}
void translate::history::init(const std::filesystem::path& data_dir) {
  set_dir(&Dirs::history, data_dir / "translate-history");
}
std::filesystem::path translate::history::history_dir() {
  return dirs().with([](Dirs& d) { return d.history; });
}

}  // namespace varnel
