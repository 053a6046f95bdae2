#include "library/util/zip_names.h"

#include <zip.h>

#include <memory>

namespace varnel::library {
namespace {

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

std::optional<std::vector<std::string>> zip_entry_names(const std::filesystem::path& archive) {
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(archive.c_str(), ZIP_RDONLY, &err));
  if (!zip) return std::nullopt;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<std::string> names;
  names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  return names;
}

}  // namespace varnel::library
