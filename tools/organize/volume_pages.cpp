/*
 * Fetches a page's bytes from wherever its source says they live: memory, a plain file, a ZIP
 * entry or the scratch file. PageReader refers to the VolumePages it was given, which must outlive
 * it.
 */
#include "tools/organize/volume_pages.h"

#include <fstream>

namespace varnel::organize {
namespace fs = std::filesystem;

VolumePages VolumePages::from_memory(std::vector<std::pair<std::string, std::string>> named_bytes) {
  VolumePages out;
  out.pages.reserve(named_bytes.size());
  for (auto& [name, bytes] : named_bytes) out.pages.push_back({std::move(name), PageInMemory{std::move(bytes)}});
  return out;
}

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  // tellg gives -1 on failure, so the sign is tested before the cast to unsigned.
  if (size < 0 || static_cast<std::uint64_t>(size) > library::archive::MAX_ENTRY_BYTES) return std::nullopt;
  in.seekg(0);
  std::string out(static_cast<std::size_t>(size), '\0');
  // A file that shrank after it was measured fails here instead of giving a short page.
  if (!in.read(out.data(), size)) return std::nullopt;
  // A file that grew since it was measured is read to its end.
  char extra[65536];
  // The last partial block sets the fail state but still has a count: 70000 extra bytes arrive as
  // 65536, then 4464, and the next read ends the loop.
  while (in.read(extra, sizeof extra) || in.gcount() > 0) {
    out.append(extra, static_cast<std::size_t>(in.gcount()));
    if (out.size() > library::archive::MAX_ENTRY_BYTES) return std::nullopt;
  }
  return out;
}

Failure unreadable(const VolumePage& page) {
  return fail("Could not read the page " + page.name +
              " any more. Check that the chapter's files are still in place, then organize again.");
}

}  // namespace

Result<std::string> PageReader::read(const VolumePage& page) {
  // Copies the bytes, so the same page can be read again.
  if (const auto* m = std::get_if<PageInMemory>(&page.source)) return m->bytes;
  if (const auto* f = std::get_if<PageInFile>(&page.source)) {
    if (auto bytes = read_file(f->path)) return std::move(*bytes);
    return unreadable(page);
  }
  if (const auto* z = std::get_if<PageInZip>(&page.source)) {
    // Consecutive pages of one archive share the open reader. The old one is closed before the
    // next is opened, and after a failed open zip_ stays empty, so the next page tries again.
    if (!zip_ || zip_path_ != z->archive) {
      zip_.reset();
      if (auto opened = library::archive::ZipReader::open(z->archive)) zip_.emplace(std::move(*opened));
      zip_path_ = z->archive;
    }
    if (zip_)
      if (auto bytes = zip_->read(z->index)) return std::move(*bytes);
    return unreadable(page);
  }
  const auto& s = std::get<PageInScratch>(page.source);
  std::string out;
  if (!volume_.scratch || !volume_.scratch->read(s.offset, s.size, out)) return unreadable(page);
  return out;
}

}  // namespace varnel::organize
