// The pages of one volume as the writers take them: each page's entry name
// and where its bytes live.
//
// Collecting a volume records locations only; a writer reads each page just
// before it writes it, so a volume of any size costs about one page of
// memory. Pages of archives that can only be read front to back are parked
// in an unnamed scratch file while the volume is collected. A VolumePages
// and its PageReader are used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "library/archive/scratch_file.h"
#include "library/pages/archive.h"
#include "shell/result.h"

namespace varnel::organize {

using library::archive::ScratchFile;

// The writers' progress: one integer percentage.
using PercentFn = std::function<void(std::uint32_t)>;

struct PageInFile {
  std::filesystem::path path;
};
struct PageInZip {
  std::filesystem::path archive;
  std::uint64_t index;  // position in the central directory
};
struct PageInScratch {
  std::uint64_t offset;
  std::uint64_t size;
};
struct PageInMemory {
  std::string bytes;
};
using PageSource = std::variant<PageInFile, PageInZip, PageInScratch, PageInMemory>;

struct VolumePage {
  std::string name;  // the entry name in the volume, with the image's extension
  PageSource source;
};

struct VolumePages {
  std::vector<VolumePage> pages;
  std::shared_ptr<ScratchFile> scratch;  // holds the PageInScratch bytes
  // "{chapter file}: {what was lost}" for each damaged chapter archive met.
  std::vector<std::string> damaged;

  // Pages held in memory, in order (names and bytes).
  static VolumePages from_memory(std::vector<std::pair<std::string, std::string>> named_bytes);
  std::size_t size() const { return pages.size(); }
};

// Reads the pages of one volume, keeping the last ZIP archive it read open.
class PageReader {
 public:
  explicit PageReader(const VolumePages& volume) : volume_(volume) {}
  // The page's bytes; fails with a sentence naming the page when they can
  // no longer be read (the file or archive changed since collection).
  Result<std::string> read(const VolumePage& page);

 private:
  const VolumePages& volume_;
  std::filesystem::path zip_path_;
  std::optional<library::archive::ZipReader> zip_;
};

}  // namespace varnel::organize
