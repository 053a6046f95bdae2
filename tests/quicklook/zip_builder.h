// Builds ZIP archives byte by byte for the tests, including malformed ones:
// declared sizes, methods, flags, ZIP64 records and comments are all ours to
// set.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace varnel::quicklook::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes deflate_raw(const Bytes& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct ZipEntry {
  std::string name;
  Bytes data;
  std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else stored raw under that number
  std::uint16_t flags = 0;
  std::optional<std::int64_t> declared_size;  // central uncompressed size override
  bool zip64_extra = false;                   // sizes and offset through a ZIP64 block
};

struct ZipOptions {
  Bytes prefix;                                      // bytes before the first local header
  std::string comment;                               // archive comment after the end record
  bool zip64_end = false;                            // ZIP64 record and locator, end record fields at their maximum
  bool zip64_locator_only = false;                   // a total of 0xFFFF without the ZIP64 records
  std::optional<std::uint64_t> zip64_record_offset;  // override where the locator points
  std::optional<std::uint32_t> dir_offset;           // override the end record's directory offset
  std::optional<std::uint16_t> total;                // override the end record's total
};

class ZipWriter {
 public:
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void str(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
  Bytes out;

 private:
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

inline Bytes build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& opt = {}) {
  ZipWriter w;
  w.bytes(opt.prefix);
  struct Placed {
    std::uint64_t offset, csize, usize;
  };
  std::vector<Placed> placed;
  for (const auto& e : entries) {
    const Bytes body = e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint64_t off = w.out.size();
    w.u32(0x04034b50);
    w.u16(20);
    w.u16(e.flags);
    w.u16(e.method);
    w.u16(0);
    w.u16(0);
    w.u32(static_cast<std::uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))));
    w.u32(static_cast<std::uint32_t>(body.size()));
    w.u32(static_cast<std::uint32_t>(e.data.size()));
    w.u16(static_cast<std::uint16_t>(e.name.size()));
    w.u16(0);
    w.str(e.name);
    w.bytes(body);
    placed.push_back(
        {off, body.size(), e.declared_size ? static_cast<std::uint64_t>(*e.declared_size) : e.data.size()});
  }
  const std::uint64_t dir = w.out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& p = placed[i];
    w.u32(0x02014b50);
    w.u16(20);
    w.u16(20);
    w.u16(e.flags);
    w.u16(e.method);
    w.u16(0);
    w.u16(0);
    w.u32(0);
    w.u32(e.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.csize));
    w.u32(e.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.usize));
    w.u16(static_cast<std::uint16_t>(e.name.size()));
    w.u16(e.zip64_extra ? 4 + 24 : 0);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u32(0);
    w.u32(e.zip64_extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(p.offset));
    w.str(e.name);
    if (e.zip64_extra) {
      w.u16(0x0001);
      w.u16(24);
      w.u64(p.usize);
      w.u64(p.csize);
      w.u64(p.offset);
    }
  }
  const std::uint64_t dir_end = w.out.size();
  if (opt.zip64_end) {
    const std::uint64_t rec = w.out.size();
    w.u32(0x06064b50);
    w.u64(44);
    w.u16(45);
    w.u16(45);
    w.u32(0);
    w.u32(0);
    w.u64(entries.size());
    w.u64(entries.size());
    w.u64(dir_end - dir);
    w.u64(dir);
    w.u32(0x07064b50);
    w.u32(0);
    w.u64(opt.zip64_record_offset.value_or(rec));
    w.u32(1);
  }
  w.u32(0x06054b50);
  w.u16(0);
  w.u16(0);
  const bool max_total = opt.zip64_end || opt.zip64_locator_only;
  const std::uint16_t total = opt.total.value_or(max_total ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
  w.u16(total);
  w.u16(total);
  w.u32(static_cast<std::uint32_t>(dir_end - dir));
  w.u32(opt.dir_offset.value_or(opt.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(dir)));
  w.u16(static_cast<std::uint16_t>(opt.comment.size()));
  w.str(opt.comment);
  return w.out;
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace varnel::quicklook::test
