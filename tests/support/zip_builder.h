// ZIP archives written byte by byte for the tests, so entries can use
// Zstandard, lie about their size or CRC, carry link and encryption flags or
// ZIP64 records, and the archive can have a prefix, a comment or a broken end
// record.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace varnel::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;           // 0 stored, 8 Deflate, 93 Zstandard; others stored raw under that number
  std::uint32_t unix_mode = 0;        // set: made on Unix with this mode
  bool encrypted = false;             // general-purpose bit 0
  std::optional<std::uint64_t> size;  // declared uncompressed size
  std::optional<std::uint32_t> crc;   // declared CRC
  std::uint32_t zeros = 0;            // zero bytes after `data`, Deflate only, never held whole
  std::uint16_t flags = 0;            // more general-purpose bits (bit 11: UTF-8 name)
  std::string extra;                  // central-directory extra fields
  std::string comment;                // central-directory entry comment
  bool zip64_extra = false;           // central sizes and offset through a ZIP64 block
};

struct ZipOptions {
  std::string prefix;                                // bytes before the first local header
  std::string comment;                               // archive comment after the end record
  bool zip64_end = false;                            // ZIP64 record and locator, end record fields at their maximum
  bool zip64_locator_only = false;                   // a total of 0xFFFF without the ZIP64 records
  std::optional<std::uint64_t> zip64_record_offset;  // override where the locator points
  std::optional<std::uint32_t> dir_offset;           // override the end record's directory offset
  std::optional<std::uint16_t> total;                // override the end record's total
};

namespace zip_detail {

inline void put(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}
inline void u16(std::string& s, std::uint64_t v) { put(s, v, 2); }
inline void u32(std::string& s, std::uint64_t v) { put(s, v, 4); }
inline void u64(std::string& s, std::uint64_t v) { put(s, v, 8); }

inline const std::string& zero_block() {
  static const std::string block(1 << 20, '\0');
  return block;
}

inline std::string deflated(const ZipEntry& e) {
  std::string comp;
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  auto feed = [&](const std::string& in, std::size_t n, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(n);
    do {
      char buf[1 << 16];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      comp.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(e.data, e.data.size(), Z_NO_FLUSH);
  for (std::uint64_t left = e.zeros; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zero_block().size()));
    feed(zero_block(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(zero_block(), 0, Z_FINISH);
  deflateEnd(&z);
  return comp;
}

inline std::string compressed(const ZipEntry& e) {
  if (e.method == 8) return deflated(e);
  if (e.method == 93) {
    std::string comp(ZSTD_compressBound(e.data.size()), '\0');
    comp.resize(ZSTD_compress(comp.data(), comp.size(), e.data.data(), e.data.size(), 3));
    return comp;
  }
  return e.data;
}

inline std::uint32_t crc_of(const ZipEntry& e) {
  uLong sum = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
  for (std::uint32_t left = e.zeros; left > 0;) {
    uInt n = static_cast<uInt>(std::min<std::uint32_t>(left, zero_block().size()));
    sum = crc32(sum, reinterpret_cast<const Bytef*>(zero_block().data()), n);
    left -= n;
  }
  return static_cast<std::uint32_t>(sum);
}

}  // namespace zip_detail

inline std::string zip_bytes(const std::vector<ZipEntry>& entries, const ZipOptions& opt = {}) {
  using namespace zip_detail;
  std::string out = opt.prefix, central;
  for (const auto& e : entries) {
    const std::string comp = compressed(e);
    const std::uint32_t crc = e.crc.value_or(crc_of(e));
    const std::uint64_t size = e.size.value_or(e.data.size() + e.zeros);
    const std::uint64_t offset = out.size();
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.encrypted ? 1 : 0));
    const std::uint16_t version = e.method == 93 ? 63 : 20;
    auto common = [&](std::string& s, bool wide) {
      u16(s, version);
      u16(s, flags);
      u16(s, e.method);
      u16(s, 0);
      u16(s, 0x21);
      u32(s, crc);
      u32(s, wide ? 0xFFFFFFFF : comp.size());
      u32(s, wide ? 0xFFFFFFFF : std::min<std::uint64_t>(size, 0xFFFFFFFF));
      u16(s, e.name.size());
    };
    u32(out, 0x04034b50);
    common(out, false);
    u16(out, 0);
    out += e.name;
    out += comp;

    std::string extra;
    if (e.zip64_extra) {
      u16(extra, 1);
      u16(extra, 24);
      u64(extra, size);
      u64(extra, comp.size());
      u64(extra, offset);
    }
    extra += e.extra;
    u32(central, 0x02014b50);
    u16(central, (e.unix_mode ? 3u << 8 : 0u) | version);
    common(central, e.zip64_extra);
    u16(central, extra.size());
    u16(central, e.comment.size());
    u16(central, 0);
    u16(central, 0);
    u32(central, std::uint64_t{e.unix_mode} << 16);
    u32(central, e.zip64_extra ? 0xFFFFFFFF : offset);
    central += e.name + extra + e.comment;
  }
  const std::uint64_t dir = out.size();
  out += central;
  const std::uint64_t dir_end = out.size();
  if (opt.zip64_end) {
    const std::uint64_t record = out.size();
    u32(out, 0x06064b50);
    u64(out, 44);
    u16(out, 45);
    u16(out, 45);
    u32(out, 0);
    u32(out, 0);
    u64(out, entries.size());
    u64(out, entries.size());
    u64(out, dir_end - dir);
    u64(out, dir);
    u32(out, 0x07064b50);
    u32(out, 0);
    u64(out, opt.zip64_record_offset.value_or(record));
    u32(out, 1);
  }
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  const bool max_total = opt.zip64_end || opt.zip64_locator_only;
  const std::uint16_t total = opt.total.value_or(max_total ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
  u16(out, total);
  u16(out, total);
  u32(out, dir_end - dir);
  u32(out, opt.dir_offset.value_or(opt.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir)));
  u16(out, opt.comment.size());
  out += opt.comment;
  return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A ZIP at `path` of stored `entries`.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const ZipOptions& opt = {}) {
  write_bytes(path, zip_bytes(entries, opt));
}

// A ZIP at `path` whose entries are `names`, each holding its own name; a
// name ending in "/" is a folder entry.
inline void make_zip(const std::filesystem::path& path, const std::vector<std::string>& names) {
  std::vector<ZipEntry> entries;
  entries.reserve(names.size());
  for (const auto& n : names) {
    const bool wide = std::any_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    ZipEntry& e = entries.emplace_back();
    e.name = n;
    e.data = n.ends_with("/") ? "" : n;
    e.flags = wide ? 0x800 : 0;
  }
  write_zip(path, entries);
}

}  // namespace varnel::testing
