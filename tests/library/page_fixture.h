// Fixtures for page reading: images made with libvips, ZIP files written
// byte by byte (so entries can use Zstandard, lie about their size or CRC,
// or carry link and encryption flags), and archives made with the system's
// archivers.
#pragma once

#include <vips/vips.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace varnel::testing {

inline std::string image_bytes(int w, int h, const char* suffix = ".jpg") {
  static std::once_flag once;
  std::call_once(once, [] { vips_init("test"); });
  VipsImage* img = nullptr;
  vips_black(&img, w, h, "bands", 3, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr);
  g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;           // 0 stored, 8 Deflate, 93 Zstandard
  std::uint32_t unix_mode = 0;        // set: made on Unix with this mode
  bool encrypted = false;             // general-purpose bit 0
  std::optional<std::uint32_t> size;  // declared uncompressed size
  std::optional<std::uint32_t> crc;   // declared CRC
  std::uint32_t zeros = 0;            // zero bytes after `data`, Deflate only, never held whole
  std::uint16_t flags = 0;            // more general-purpose bits (bit 11: UTF-8 name)
  std::string extra;                  // central-directory extra fields
  std::string comment;                // central-directory entry comment
};

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  auto u16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const auto& e : entries) {
    std::string comp;
    if (e.method == 93) {
      comp.resize(ZSTD_compressBound(e.data.size()));
      comp.resize(ZSTD_compress(comp.data(), comp.size(), e.data.data(), e.data.size(), 3));
    } else if (e.method == 8) {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      const std::string zero_block(1 << 20, '\0');
      std::uint64_t zeros_left = e.zeros;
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
      while (zeros_left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros_left, zero_block.size()));
        feed(zero_block, n, Z_NO_FLUSH);
        zeros_left -= n;
      }
      feed(zero_block, 0, Z_FINISH);
      deflateEnd(&z);
    } else {
      comp = e.data;
    }
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
    for (std::uint32_t left = e.zeros; left > 0;) {
      static const std::string zero_block(1 << 20, '\0');
      uInt n = static_cast<uInt>(std::min<std::uint32_t>(left, zero_block.size()));
      sum = crc32(sum, reinterpret_cast<const Bytef*>(zero_block.data()), n);
      left -= n;
    }
    std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(sum));
    std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size() + e.zeros));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.encrypted ? 1 : 0));
    std::uint16_t version = e.method == 93 ? 63 : 20;
    auto common = [&](std::string& s) {
      u16(s, version);
      u16(s, flags);
      u16(s, e.method);
      u16(s, 0);
      u16(s, 0x21);
      u32(s, crc);
      u32(s, static_cast<std::uint32_t>(comp.size()));
      u32(s, size);
      u16(s, static_cast<std::uint32_t>(e.name.size()));
    };
    u32(out, 0x04034b50);
    common(out);
    u16(out, 0);
    out += e.name;
    out += comp;
    u32(central, 0x02014b50);
    u16(central, (e.unix_mode ? 3u << 8 : 0u) | version);
    common(central);
    u16(central, static_cast<std::uint32_t>(e.extra.size()));
    u16(central, static_cast<std::uint32_t>(e.comment.size()));
    u16(central, 0);
    u16(central, 0);
    u32(central, e.unix_mode << 16);
    u32(central, offset);
    central += e.name + e.extra + e.comment;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What `cmd`, run with /bin/sh, writes to standard output.
inline std::string sh_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Runs `cmd` with /bin/sh inside `dir`; true on exit status 0.
inline bool sh_in(const std::filesystem::path& dir, const std::string& cmd) {
  return std::system(("cd '" + dir.string() + "' && { " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace varnel::testing
