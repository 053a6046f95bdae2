// ComicArchive: a small read-only reader of ZIP-based comic archives (CBZ).
//
// Opening maps the file read-only, parses only the end record and the central
// directory, and keeps the image entries in reading order (natural,
// case-insensitive, locale-aware). Page bytes are extracted one entry at a
// time, stored or raw-deflated. Every failure yields no result and no message.
// A value is immutable after construction and may be read from any thread;
// copies share the same mapped bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnel::quicklook {

class ComicArchive {
 public:
  struct Entry {
    std::string name;  // as stored, decoded as UTF-8 (bad sequences become U+FFFD)
    std::uint16_t method = 0;
    std::int64_t compressedSize = 0;
    std::int64_t size = 0;
    std::int64_t localHeaderOffset = 0;
  };

  // Largest uncompressed page accepted by bytes(): a crafted header must not
  // make the reader reserve more than this.
  static constexpr std::int64_t kMaxEntrySize = std::int64_t{512} << 20;
  // Deflate cannot expand beyond about 1032:1, so a larger declared ratio is
  // a lie about the size.
  static constexpr std::int64_t kMaxDeflateRatio = 1100;

  static std::optional<ComicArchive> open(const std::filesystem::path& file);
  // The same over bytes already in memory (kept alive by the archive).
  static std::optional<ComicArchive> open_bytes(std::vector<std::uint8_t> bytes);

  const std::vector<Entry>& pages() const { return pages_; }
  const Entry* cover() const;
  std::optional<std::vector<std::uint8_t>> bytes(const Entry& entry) const;

  // The kept central-directory entries in directory order, before page
  // selection; none when no end record is found or its ZIP64 records are
  // unusable.
  static std::optional<std::vector<Entry>> centralDirectory(std::span<const std::uint8_t> data);

  // True when the name (any case) is an image page that is not hidden and not
  // under a top-level __MACOSX folder.
  static bool is_page_name(const std::string& name);

 private:
  struct Mapping;
  static std::optional<ComicArchive> from(std::shared_ptr<const Mapping> map);

  std::shared_ptr<const Mapping> map_;
  std::vector<Entry> pages_;
};

// Sorts names ascending with the natural file-name order used for pages; the
// sort is stable. Exposed for the tests.
std::vector<std::size_t> natural_order(const std::vector<std::string>& names);

}  // namespace varnel::quicklook
