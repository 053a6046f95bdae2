// How one ZIP volume divides into chapters.
//
// A volume holds either two or more top-level chapter folders (`Folders`),
// or two or more groups of top-level pages named the organizer's way,
// "001_0001_x.jpg" (`Prefixes`, grouped by the digits up to the first
// "_"), or is one chapter (`Whole`). Only ZIP (cbz, zip) archives are
// opened, and only their central directory is read. Layouts are cached per
// archive path and signature (modification time, size), at most 32,768
// (about 10 MB at most), oldest insertion evicted first; the cache lock is never held while an
// archive is read, so two threads may build the same layout and the later
// store wins. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnel::library {

enum class InnerMode { Folders, Prefixes, Whole };

struct InnerLayout {
  InnerMode mode = InnerMode::Whole;
  bool root_entries = false;       // the first inner chapter takes the root entries
  std::vector<std::string> names;  // folder names or prefixes, in chapter order
};

struct ArchiveSignature {
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
  bool operator==(const ArchiveSignature&) const = default;
};

ArchiveSignature archive_signature(const std::filesystem::path& archive);

// Divides a list of entry names (as the ZIP directory stores them).
InnerLayout inner_layout_from_names(const std::vector<std::string>& names);

// Reads the archive (uncached); anything but a readable ZIP is `Whole`.
InnerLayout archive_inner_layout(const std::filesystem::path& archive);

// The layout from the cache while the signature is unchanged, else built
// and stored.
std::shared_ptr<const InnerLayout> inner_layout_cached(const std::filesystem::path& archive);
// The same for each of `archives`, in their order, taking the cache lock at
// most three times in all (a series lists its volumes this way).
std::vector<std::shared_ptr<const InnerLayout>> inner_layouts_cached(
    const std::vector<std::filesystem::path>& archives);

}  // namespace varnel::library
