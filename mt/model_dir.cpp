#include "mt/model_dir.h"

#include <mutex>

namespace varnel::offline_mt {
namespace {
std::once_flag g_once;
std::filesystem::path g_dir;
}  // namespace

void init(const std::filesystem::path& local_data_dir) {
  std::call_once(g_once, [&] { g_dir = local_data_dir / "offline-mt"; });
}

std::filesystem::path model_dir() { return g_dir; }

}  // namespace varnel::offline_mt
