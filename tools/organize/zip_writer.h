// The ZIP writer of the volume writers (libzip underneath).
//
// Every entry carries the DOS date 1980-01-01 00:00:00, "version made by"
// MS-DOS and no permission bits, no encryption, no alignment padding and no
// large-file fields unless the archive passes 4 GiB. Entries are written in
// the order they were added. An entry's bytes are asked for only when
// libzip reaches it while finishing, and dropped once it is written, so the
// archive costs about one entry of memory. The file is written in place at
// the path given (no temporary of libzip's own). One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

struct zip;

namespace varnel::organize {

class ZipWriter {
 public:
  // Creates or truncates the file (mode 0666 before the umask). Fails with
  // the system error's text.
  static Result<std::unique_ptr<ZipWriter>> create(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Gives the entry's bytes when it is about to be written.
  using Fill = std::function<Result<std::string>()>;
  // Runs once the entry is completely written.
  using Written = std::function<void()>;

  Result<void> add(std::string_view name, Fill fill, bool deflate, Written written = {});
  Result<void> add_bytes(std::string_view name, std::string bytes, bool deflate);
  // `name` ends in "/".
  Result<void> add_folder(std::string_view name);
  // Entry `index` of the open archive `source` copied as it is stored
  // (compressed bytes, method, CRC, sizes, date and attributes unchanged,
  // Zstandard included) under `name`. `source` must stay open until
  // finish().
  Result<void> add_raw(std::string_view name, zip* source, std::uint64_t index, Written written = {});

  // Writes every entry and the central directory. A failure gives the
  // first Fill failure's message, else libzip's or the system's text; the
  // partly written file stays for the caller to remove.
  Result<void> finish();

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  Result<void> set_common(std::uint64_t index, bool folder);
  std::unique_ptr<State> s_;
};

}  // namespace varnel::organize
