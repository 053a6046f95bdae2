// The one ZIP writer of the volume writers and of every tool that rewrites
// an archive. It writes the headers itself (zlib for Deflate).
//
// Every new entry carries the DOS date 1980-01-01 00:00:00, "version made
// by" MS-DOS and no permission bits, no encryption, no alignment padding and
// no large-file fields unless the archive passes 4 GiB. Entries are written
// in the order they were added. An entry's bytes are asked for in order,
// a few entries ahead of the one being written (twice the worker threads,
// at most 16), and dropped once it is written; their CRC and Deflate run on
// up to 8 threads of finish()'s own, so the archive costs about 16 entries
// of memory (an entry past 64 MiB streams on the writer's thread). A raw copy never holds its entry: its bytes go
// from the source file to the archive in the kernel (copy_file_range, else
// pread/pwrite), unchecked, with the CRC and sizes of the source's central
// directory. The file is written in place at the path given (no temporary).
// One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::library::archive {

class ZipReader;

class ZipWriter {
 public:
  // Creates or truncates the file (mode 0666 before the umask). Fails with
  // the system error's text. `replaces_a_file`: the caller will rename it
  // over an existing file; past 8 MiB it is then written back to disk
  // behind the writer, so that rename finds little left to flush (ext4
  // flushes a file renamed over another before the rename returns).
  static Result<std::unique_ptr<ZipWriter>> create(const std::filesystem::path& path, bool replaces_a_file = false);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Gives the entry's bytes when it is about to be written; called once.
  using Fill = std::function<Result<std::string>()>;
  // Runs once the entry is completely written.
  using Written = std::function<void()>;

  Result<void> add(std::string_view name, Fill fill, bool deflate, Written written = {});
  Result<void> add_bytes(std::string_view name, std::string bytes, bool deflate);
  // `name` ends in "/".
  Result<void> add_folder(std::string_view name);
  // Entry `index` of `source` (a reader opened from a file) copied as it is
  // stored (compressed bytes, method, CRC, sizes, date and attributes
  // unchanged, Zstandard included; a data descriptor is dropped unless the
  // entry is encrypted, whose key check needs it) under `name`. The
  // source's own central directory is read once per source and must agree
  // with the reader's; a damaged source fails here or in finish() with
  // "The archive is damaged: …". `source` must stay open until finish().
  Result<void> add_raw(std::string_view name, const library::archive::ZipReader& source, std::uint64_t index,
                       Written written = {});

  // At most `threads` entries are checksummed and deflated at once, off
  // this thread when more than 1; 0 (the default) leaves it to the writer.
  void set_threads(unsigned threads);

  // Writes every entry and the central directory. A failure gives the
  // first Fill failure's message, else the writer's or the system's text;
  // the partly written file stays for the caller to remove.
  Result<void> finish();

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace varnel::library::archive
