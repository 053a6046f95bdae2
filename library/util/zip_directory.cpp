#include "library/util/zip_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/little_endian.h"

namespace varnel::library {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint64_t kEndSearch = 65557;  // largest comment + end record
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The bytes [base, n) of an archive of n bytes. Reads are unchecked:
// callers test the range with has() first.
struct Window {
  const std::uint8_t* d;
  std::uint64_t base;
  std::uint64_t n;

  // [at, at + len) lies inside the window, without overflow.
  bool has(std::uint64_t at, std::uint64_t len) const { return at >= base && at <= n && len <= n - at; }
  std::uint16_t u16(std::uint64_t at) const { return base::le16(d + (at - base)); }
  std::uint32_t u32(std::uint64_t at) const { return base::le32(d + (at - base)); }
  std::uint64_t u64(std::uint64_t at) const { return base::le64(d + (at - base)); }
  std::string text(std::uint64_t at, std::uint64_t len) const {
    return std::string(reinterpret_cast<const char*>(d + (at - base)), static_cast<std::size_t>(len));
  }
};

enum class Parse { Done, Fail, Need };

// Where the central directory lies, as the end records declare it.
struct DirectorySpan {
  std::uint64_t total = 0;   // entries declared
  std::uint64_t offset = 0;  // of the first header
  std::uint64_t size = 0;    // bytes of headers
  std::uint64_t end = 0;     // where the headers must stop: the first end record
  bool consistent = false;   // libzip's rules for the end records hold
};

// The last end-of-directory signature in the searched tail. Need: the
// window must start at `need`.
Parse find_end_record(const Window& w, std::uint64_t& end, std::uint64_t& need) {
  const std::uint64_t n = w.n;
  const std::uint64_t lowest = n > kEndSearch ? n - kEndSearch : 0;
  for (std::uint64_t i = n - 22;; --i) {
    if (i < w.base) {
      need = lowest;
      return Parse::Need;
    }
    if (w.u32(i) == kEndSig) {
      end = i;
      return Parse::Done;
    }
    if (i == lowest) return Parse::Fail;
  }
}

// libzip weighs every end signature it finds; with more than one, only the
// last is read here and the directory is not `complete`.
bool single_end_record(const Window& w, std::uint64_t end) {
  const std::uint64_t lowest = w.n > kEndSearch ? w.n - kEndSearch : 0;
  const std::uint8_t* at = w.d + (std::max(lowest, w.base) - w.base);
  const std::uint8_t* stop = w.d + (end - w.base);
  while (at < stop) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, 'P', static_cast<std::size_t>(stop - at)));
    if (!at) return true;
    if (w.u32(w.base + static_cast<std::uint64_t>(at - w.d)) == kEndSig) return false;
    ++at;
  }
  return true;
}

// The directory's place from the end record at `end`, through the ZIP64
// records where the end record defers to them.
Parse read_span(const Window& w, std::uint64_t end, DirectorySpan& span, std::uint64_t& need) {
  const std::uint64_t n = w.n;
  span.total = w.u16(end + 10);
  span.offset = w.u32(end + 16);
  span.size = w.u32(end + 12);
  span.end = end;
  // What libzip also requires: one disk, the comment inside the file.
  span.consistent = single_end_record(w, end) && w.u16(end + 4) == 0 && w.u16(end + 6) == 0 &&
                    w.u16(end + 8) == span.total && w.u16(end + 20) <= n - end - 22;
  if ((span.offset == 0xFFFFFFFF || span.total == 0xFFFF) && end >= 20) {
    if (end - 20 < w.base) {
      need = end - 20;
      return Parse::Need;
    }
    if (w.u32(end - 20) == kLocatorSig) {
      std::uint64_t rec = w.u64(end - 20 + 8);
      if (rec < w.base && rec < n) {
        need = rec;
        return Parse::Need;
      }
      if (!w.has(rec, 56) || w.u32(rec) != kZip64EndSig) return Parse::Fail;
      span.total = w.u64(rec + 32);
      span.offset = w.u64(rec + 48);
      if (span.total > kInt64Max || span.offset > kInt64Max) return Parse::Fail;
      span.size = w.u64(rec + 40);
      span.end = rec;
      span.consistent =
          span.consistent && w.u32(rec + 16) == 0 && w.u32(rec + 20) == 0 && w.u64(rec + 24) == span.total;
    }
  }
  span.consistent = span.consistent && span.offset <= span.end && span.size <= span.end - span.offset;
  return Parse::Done;
}

// What a header's extra block says: ZIP64 sizes and offset, the AES
// marker and the Info-ZIP Unicode path.
struct ExtraFields {
  std::uint64_t size, compressed_size, local_header_offset;
  bool consistent;  // ZIP64 fields present where wanted, AES marked, no overrun, zero padding only
};

ExtraFields read_extra(const Window& w, std::uint64_t at, std::uint64_t end, std::uint32_t usize32,
                       std::uint32_t csize32, std::uint32_t lho32, ZipDirEntry& e) {
  const std::uint64_t n = w.n;
  ExtraFields x{usize32, csize32, lho32, false};
  const bool wants_zip64 = usize32 == 0xFFFFFFFF || csize32 == 0xFFFFFFFF || lho32 == 0xFFFFFFFF;
  bool zip64_ok = !wants_zip64;
  bool aes_ok = e.method != 99;
  std::uint64_t q = at;
  for (; end - q >= 4;) {
    const std::uint16_t id = w.u16(q);
    const std::uint16_t len = w.u16(q + 2);
    const std::uint64_t data_end = q + 4 + len;
    if (id == 0x0001) {
      std::uint64_t c = q + 4;
      auto take = [&](std::uint64_t& field) {
        if (c + 8 <= data_end && c + 8 <= n) {
          field = w.u64(c);
          c += 8;
        } else {
          c = data_end + 1;  // out of room: later values stay 32-bit as well
        }
      };
      if (usize32 == 0xFFFFFFFF) take(x.size);
      if (csize32 == 0xFFFFFFFF) take(x.compressed_size);
      if (lho32 == 0xFFFFFFFF) take(x.local_header_offset);
      zip64_ok = zip64_ok || c <= data_end;
    } else if (id == 0x9901 && len == 7 && data_end <= end) {
      aes_ok = true;
    } else if (id == 0x7075 && len >= 5 && data_end <= end && w.d[q + 4 - w.base] == 1) {
      const std::uint32_t name_crc = w.u32(q + 5);
      const auto raw = reinterpret_cast<const Bytef*>(e.name.data());
      if (name_crc == static_cast<std::uint32_t>(crc32(0, raw, static_cast<uInt>(e.name.size()))))
        e.unicode_path = w.text(q + 9, len - 5);
    }
    q = data_end;
    if (q > end) break;
  }
  // libzip refuses fields that overrun the extra block and trailing bytes
  // other than zero padding.
  bool extra_ok = q <= end;
  for (std::uint64_t r = q; extra_ok && r < end; ++r) extra_ok = w.d[r - w.base] == 0;
  x.consistent = extra_ok && zip64_ok && aes_ok;
  return x;
}

// The central header at `p` into `e`, `p` moved past it; false where the
// walk must stop (no header there, or one that overruns the archive).
bool read_header(const Window& w, const DirectorySpan& span, std::uint64_t& p, ZipDirEntry& e, bool& consistent) {
  if (!w.has(p, 46) || w.u32(p) != kCentralSig) return false;
  e.made_by = w.u16(p + 4);
  e.flags = w.u16(p + 8);
  e.method = w.u16(p + 10);
  e.dos_time = w.u16(p + 12);
  e.dos_date = w.u16(p + 14);
  e.crc = w.u32(p + 16);
  const std::uint32_t csize32 = w.u32(p + 20);
  const std::uint32_t usize32 = w.u32(p + 24);
  const std::uint16_t name_len = w.u16(p + 28);
  const std::uint16_t extra_len = w.u16(p + 30);
  const std::uint16_t comment_len = w.u16(p + 32);
  e.internal_attributes = w.u16(p + 36);
  e.external_attributes = w.u32(p + 38);
  const std::uint32_t lho32 = w.u32(p + 42);
  const std::uint64_t name_at = p + 46;
  const std::uint64_t extra_at = name_at + name_len;
  const std::uint64_t extra_end = extra_at + extra_len;
  if (extra_end > w.n) return false;
  e.name = w.text(name_at, name_len);
  consistent = consistent && extra_end + comment_len <= span.offset + span.size;
  const ExtraFields x = read_extra(w, extra_at, extra_end, usize32, csize32, lho32, e);
  consistent = consistent && x.consistent;
  if (x.size > kInt64Max || x.compressed_size > kInt64Max || x.local_header_offset > kInt64Max) return false;
  e.size = x.size;
  e.compressed_size = x.compressed_size;
  e.local_header_offset = x.local_header_offset;
  if (comment_len > 0 && w.has(extra_end, comment_len)) e.comment = w.text(extra_end, comment_len);
  p = extra_end + comment_len;
  return true;
}

// Parses the directory from `w`. The walk follows the headers as far as
// they go; `complete` also holds libzip's consistency rules. Need: the
// window must start at `need` (never below 0) for an answer.
Parse parse(const Window& w, ZipDirectory& out, std::uint64_t& need) {
  if (w.n < 22) return Parse::Fail;
  std::uint64_t end = 0;
  if (auto r = find_end_record(w, end, need); r != Parse::Done) return r;
  DirectorySpan span;
  if (auto r = read_span(w, end, span, need); r != Parse::Done) return r;

  out.entries.clear();
  out.complete = false;
  out.directory_offset = span.offset;
  if (span.total == 0) {
    out.complete = span.consistent && span.size == 0;
    return Parse::Done;
  }
  if (span.offset < w.base && span.offset < w.n) {
    need = span.offset;
    return Parse::Need;
  }
  // Each header takes at least 46 bytes, so the bytes bound what a declared
  // total may reserve.
  out.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(span.total, (w.n - w.base) / 46)));
  bool consistent = span.consistent;
  std::uint64_t p = span.offset;
  std::uint64_t k = 0;
  for (; k < span.total; ++k) {
    ZipDirEntry e;
    if (!read_header(w, span, p, e, consistent)) break;
    out.entries.push_back(std::move(e));
  }
  out.complete = consistent && k == span.total && p == span.offset + span.size;
  return Parse::Done;
}

bool pread_all(int fd, std::uint8_t* to, std::uint64_t len, std::uint64_t at) {
  while (len > 0) {
    ssize_t got = ::pread(fd, to, static_cast<std::size_t>(len), static_cast<off_t>(at));
    if (got <= 0) return false;
    to += got;
    at += static_cast<std::uint64_t>(got);
    len -= static_cast<std::uint64_t>(got);
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<ZipDirectory> read_zip_directory(std::span<const std::uint8_t> bytes) {
  ZipDirectory out;
  std::uint64_t need = 0;
  if (parse(Window{bytes.data(), 0, bytes.size()}, out, need) != Parse::Done) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> zip_entry_data_offset(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t local_header_offset) {
  const Window w{bytes.data(), 0, bytes.size()};
  const std::uint64_t h = local_header_offset;
  if (!w.has(h, 30) || w.u32(h) != kLocalSig) return std::nullopt;
  return h + 30 + w.u16(h + 26) + w.u16(h + 28);
}

std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& file) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  return read_zip_directory(f.fd);
}

std::optional<ZipDirectory> read_zip_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return std::nullopt;
  const auto n = static_cast<std::uint64_t>(st.st_size);
  // The end record search covers what libzip searches.
  std::uint64_t base = n > kEndSearch ? n - kEndSearch : 0;
  std::vector<std::uint8_t> buf;
  ZipDirectory out;
  for (int round = 0; round < 4; ++round) {
    if (n - base > kMaxDirectoryBytes + kEndSearch) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n - base));
    if (!pread_all(fd, buf.data(), n - base, base)) return std::nullopt;
    std::uint64_t need = 0;
    switch (parse(Window{buf.data(), base, n}, out, need)) {
      case Parse::Done:
        out.file_size = n;
        out.file_mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
        return out;
      case Parse::Fail:
        return std::nullopt;
      case Parse::Need:
        if (need >= base) return std::nullopt;
        base = need;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace varnel::library
