// Archive access: ZIP through libzip, other formats through libarchive, and
// the oldest formats libarchive cannot read (ARJ, ARC, ZOO …) through the
// `lsar` / `unar` tools as child processes.
//
// Every read is bounded: an entry whose declared size passes the limit is
// refused before anything is allocated, and an entry that grows past it
// while being read is dropped. An entry past LARGE_ENTRY_BYTES is read only
// when its first bytes are an image's, and every read first takes its size
// from the process's decompression budget (read_budget.h), waiting there
// while other reads hold it. Entry names are only ever compared, never
// used as file paths. Every object here is used by one thread at a time;
// the functions are re-entrant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/names.h"
#include "library/util/zip_directory.h"

struct zip;

namespace varnel::library::archive {

// The largest entry (decompressed) that is ever read into memory.
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 256ull << 20;

// Past this size an entry must start like an image to be read at all: a
// page of zeros packed into a small archive costs nothing to refuse.
inline constexpr std::uint64_t LARGE_ENTRY_BYTES = 32ull << 20;

// JPEG, PNG, GIF, WebP, BMP or an ISO media file (AVIF) by its first bytes.
bool starts_like_image(std::string_view head);

// Why an entry or page could not be read.
enum class ReadFailure {
  NoPages,      // the chapter has no page
  Missing,      // no such entry, or the archive or file cannot be opened
  TooLarge,     // past the size limit
  Unsupported,  // a password or a compression method we do not read
  NotAnImage,   // a large entry that does not start like an image
  Damaged,      // short, longer than declared, or failing its CRC
};
// A short English phrase for logs ("failing its CRC check").
const char* read_failure_text(ReadFailure why);

// The ZIP method id of Zstandard, which libzip 1.7 does not decompress.
inline constexpr std::uint16_t ZIP_METHOD_ZSTD = 93;

// A ZIP archive opened from a file: its central directory is read at open;
// entries are read on demand.
class ZipReader {
 public:
  // None when the file cannot be opened or is not a ZIP archive, with the
  // reason in `why` ("not a ZIP archive", or libzip's text).
  static std::optional<ZipReader> open(const std::filesystem::path& path, std::string* why = nullptr);
  // Over bytes that must outlive the reader (the fuzz harness).
  static std::optional<ZipReader> open_memory(std::string_view bytes);
  ZipReader(ZipReader&& o) noexcept : za_(o.za_), path_(std::move(o.path_)) { o.za_ = nullptr; }
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  std::uint64_t count() const;
  // The entry name as libzip gives it (default encoding handling); none for
  // an index out of range.
  std::optional<std::string> name(std::uint64_t index) const;
  // A folder (name ends in "/" or "\\") or a symbolic link made on Unix.
  bool is_folder_or_link(std::uint64_t index) const;
  // Whether the entry can be read without a password and with a method we
  // decompress (stored, Deflate, whatever libzip offers, and Zstandard).
  bool readable(std::uint64_t index) const;
  // The whole entry, its CRC verified; none on any failure or when it
  // declares or holds more than `max` bytes, with the reason in `why`.
  std::optional<std::string> read(std::uint64_t index, std::uint64_t max = MAX_ENTRY_BYTES,
                                  ReadFailure* why = nullptr) const;
  // At most the first `max` decompressed bytes of the entry (for image
  // headers); none when it cannot be read. The CRC is not checked.
  std::optional<std::string> read_head(std::uint64_t index, std::uint64_t max) const;
  // The libzip handle (the ZIP writer checks its raw copies against it);
  // valid while the reader lives.
  zip* handle() const { return za_; }
  // The file it was opened from; empty over bytes.
  const std::filesystem::path& path() const { return path_; }

 private:
  ZipReader(zip* za, std::filesystem::path path) : za_(za), path_(std::move(path)) {}
  zip* za_;
  std::filesystem::path path_;
};

// An entry a page listing may use: readable (see ZipReader::readable), not
// a folder or link; `index` is its place in the directory.
struct ZipFileEntry {
  std::uint64_t index;
  std::string name;
};

// The file entries of an opened archive, in directory order.
std::vector<ZipFileEntry> zip_file_entries(const ZipReader& zip);

// The same for a file, read from its central directory alone
// (zip_directory.h) where that directory is complete and libzip's rules
// hold, else through ZipReader::open; none where ZipReader::open gives none.
std::optional<std::vector<ZipFileEntry>> zip_file_entries(const std::filesystem::path& path);
// The same from a directory already read; none when libzip would refuse it.
std::optional<std::vector<ZipFileEntry>> zip_file_entries(const ZipDirectory& directory);

// An archive of another format read front to back, one entry at a time.
class EntryStream {
 public:
  enum class Step { Entry, End, Error };
  virtual ~EntryStream() = default;
  // Moves to the next entry; its data is skipped if it was not read.
  virtual Step next() = 0;
  // The current entry's full name.
  virtual const std::string& name() const = 0;
  // A regular file (not a folder, link or device).
  virtual bool is_file() const = 0;
  // The current entry's bytes; none on failure or past `max`.
  virtual std::optional<std::string> read(std::uint64_t max = MAX_ENTRY_BYTES) = 0;
};

// Whether `kind` is read by the child-process tools rather than libarchive.
bool uses_unar(ArchiveKind kind);

// Opens `path` with the reader for `kind` (libarchive with an 8 KiB
// buffer, or lsar/unar). None when it cannot be opened as that format.
std::unique_ptr<EntryStream> open_stream(const std::filesystem::path& path, ArchiveKind kind);

// Opens a libarchive reader over bytes in memory (the fuzz harness).
std::unique_ptr<EntryStream> open_stream_memory(std::string_view bytes, ArchiveKind kind);

// Decompresses one Zstandard-compressed ZIP entry: the result must be
// exactly `size` bytes (at most `max`) with CRC-32 `crc`.
std::optional<std::string> zstd_entry(std::string_view compressed, std::uint64_t size, std::uint32_t crc,
                                      std::uint64_t max = MAX_ENTRY_BYTES);

// Runs `argv` (argv[0] an absolute program path) without a shell, stdin
// from /dev/null, stderr discarded; its standard output when it exits with
// status 0 within `timeout_ms` and writes at most `max` bytes. The child is
// killed otherwise.
std::optional<std::string> run_capture(const std::vector<std::string>& argv, std::uint64_t max, int timeout_ms);

}  // namespace varnel::library::archive
