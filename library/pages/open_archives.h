// Open ZIP chapters kept between page reads, as a table cache keeps open
// tables: a page turn asks for the page count and then the page, and the
// landscape check asks for every page's size; all of them reuse one opening
// of the archive and one listing of its entries.
//
// An entry is checked against the file's size, modification time and inode
// on every use, so an archive rewritten or replaced is opened again. Readers
// are lent whole: a borrowed reader serves its borrower alone and goes back
// to the cache when the lease ends; two threads reading one archive at once
// get two readers. At most kCapacity readers wait in the cache, the least
// recently returned leaving first. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "library/pages/archive.h"

namespace varnel::library::open_archives {

inline constexpr std::size_t kCapacity = 8;

struct OpenZip;

class Lease {
 public:
  explicit Lease(std::unique_ptr<OpenZip> open);
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();  // back to the cache

  const archive::ZipReader& zip() const;
  // The archive's file entries in directory order (archive::zip_file_entries).
  const std::vector<archive::ZipFileEntry>& entries() const;

 private:
  std::unique_ptr<OpenZip> open_;
};

// A lease on `path` opened as a ZIP archive; none when it cannot be opened
// as one.
std::optional<Lease> borrow(const std::filesystem::path& path);

// Readers waiting in the cache (tests).
std::size_t cached();
// Closes every waiting reader.
void clear();

}  // namespace varnel::library::open_archives
