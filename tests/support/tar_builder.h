// Gzipped tar archives written member by member, header fields as given,
// for the tests of what an install refuses: links, climbing names, device
// nodes, setuid bits, and sizes a header declares without the bytes behind
// them. No root needed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace varnel::testing {

struct TarMember {
  std::string name;
  char type = '0';  // '0' file, '1' hard link, '2' symlink, '3' char device, '5' folder, '6' FIFO
  std::string data;
  std::string link;
  unsigned mode = 0644;
  // The size the header declares when set; the data written stays `data`.
  std::uint64_t declared = 0;
  unsigned dev_major = 0, dev_minor = 0;
};

inline std::string tar_bytes(const std::vector<TarMember>& members) {
  std::string out;
  // Zero-padded octal digits, the field's last byte left NUL.
  auto octal = [](char* field, std::size_t width, std::uint64_t v) {
    for (std::size_t i = width - 1; i-- > 0; v >>= 3) field[i] = static_cast<char>('0' + (v & 7));
  };
  for (const auto& m : members) {
    char h[512] = {};
    std::strncpy(h, m.name.c_str(), 100);
    octal(h + 100, 8, m.mode);
    octal(h + 108, 8, 1000);
    octal(h + 116, 8, 1000);
    octal(h + 124, 12, m.declared ? m.declared : m.data.size());
    octal(h + 136, 12, 1700000000);
    std::memset(h + 148, ' ', 8);
    h[156] = m.type;
    std::strncpy(h + 157, m.link.c_str(), 100);
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    octal(h + 329, 8, m.dev_major);
    octal(h + 337, 8, m.dev_minor);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, sizeof h);
    out += m.data;
    out.append((512 - m.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

inline void write_tar_gz(const std::filesystem::path& file, const std::vector<TarMember>& members) {
  std::filesystem::create_directories(file.parent_path());
  const std::string raw = tar_bytes(members);
  gzFile gz = gzopen(file.c_str(), "wb");
  gzwrite(gz, raw.data(), static_cast<unsigned>(raw.size()));
  gzclose(gz);
}

}  // namespace varnel::testing
