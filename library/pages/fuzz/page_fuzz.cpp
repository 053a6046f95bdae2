// libFuzzer harness: the reader URL's path decoder and page reading from
// archive bytes. The first byte picks the target; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "library/pages/archive.h"
#include "library/reader/b64url.h"
#include "library/util/zip_directory.h"

using namespace varnel::library;

namespace {

// 4 << 20 is 4,194,304 bytes, the cap on what one entry may unpack to, so a tiny input cannot ask
// for unbounded memory.
constexpr std::uint64_t kMax = 4u << 20;

// Steps through at most 256 entries and reads the pages among them. The bytes are dropped, since
// the run only looks for crashes and sanitizer reports.
void walk(std::string_view bytes, ArchiveKind kind) {
  auto s = archive::open_stream_memory(bytes, kind);
  if (!s) return;
  for (int i = 0; i < 256 && s->next() == archive::EntryStream::Step::Entry; ++i)
    if (s->is_file() && is_page_entry(s->name())) (void)s->read(kMax);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder spreads all 256 byte values over the eight targets: a first byte of 10 picks
  // case 2.
  switch (data[0] % 8) {
    case 0: {
      // Strict decoding: whatever decodes has exactly one spelling.
      auto d = b64url_decode(in);
      // Encoding the result again must give back the input, so a decoder that accepts a second
      // spelling of the same bytes aborts here.
      if (d && b64url_encode(*d) != in) std::abort();
      break;
    }
    case 1: {
      // The central-directory reader lists exactly what libzip lists.
      auto dir = read_zip_directory(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
      auto listed = dir ? archive::zip_file_entries(*dir) : std::nullopt;
      auto zip = archive::ZipReader::open_memory(in);
      // The check runs one way: what read_zip_directory lists, libzip must open too. An input that
      // only libzip opens is no failure.
      if (listed && !zip) std::abort();
      if (listed && zip) {
        auto by_libzip = archive::zip_file_entries(*zip);
        if (by_libzip.size() != listed->size()) std::abort();
        for (std::size_t i = 0; i < listed->size(); ++i)
          if ((*listed)[i].index != by_libzip[i].index || (*listed)[i].name != by_libzip[i].name) std::abort();
      }
      if (!zip) break;
      for (std::uint64_t i = 0; i < zip->count() && i < 256; ++i)
        if (zip->readable(i) && !zip->is_folder_or_link(i)) (void)zip->read(i, kMax);
      break;
    }
    case 2:
      walk(in, ArchiveKind::Rar);
      break;
    case 3:
      walk(in, ArchiveKind::SevenZip);
      break;
    case 4:
      walk(in, ArchiveKind::TarGz);
      break;
    case 5:
      walk(in, ArchiveKind::Lha);
      break;
    case 6:
      walk(in, ArchiveKind::Zip);
      break;
    case 7: {
      // The first 8 bytes supply the declared size and the checksum, the rest is the compressed
      // data. memcpy is used because the input has no guaranteed alignment. The remainder by kMax
      // keeps the declared size below the cap.
      if (in.size() < 8) break;
      std::uint32_t size32, crc;
      std::memcpy(&size32, in.data(), 4);
      std::memcpy(&crc, in.data() + 4, 4);
      (void)archive::zstd_entry(in.substr(8), size32 % kMax, crc, kMax);
      break;
    }
  }
  return 0;
}
