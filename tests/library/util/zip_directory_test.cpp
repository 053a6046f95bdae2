// The central-directory reader and its names against libzip's own reading.
#include "library/util/zip_directory.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library/util/zip_names.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"

namespace varnel::library {
namespace {

using testing::TempDir;

// Writes the low byte first, as zip fields are stored, so 0x7075 becomes the bytes 0x75 0x70. Bits
// above the sixteenth are dropped.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}

std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Info-ZIP Unicode path extra field for `name`.
std::string unicode_path(const std::string& name, const std::string& path, std::uint32_t crc_flip = 0) {
  std::string ef;
  put16(ef, 0x7075);
  // The length counts what follows it: one version byte, four CRC bytes and the path. A five-byte
  // path gives 10.
  put16(ef, static_cast<std::uint32_t>(5 + path.size()));
  ef += '\1';
  // The checksum is taken over the name in the header, which lets a reader tell whether this field
  // still belongs to that name. A nonzero `crc_flip` spoils it, and the field must then be
  // ignored.
  const std::uint32_t crc = crc_of(name) ^ crc_flip;
  // The 32-bit checksum goes out as two halves, the lower one first, which gives the same bytes as
  // one little-endian number.
  put16(ef, crc & 0xFFFF);
  put16(ef, crc >> 16);
  return ef + path;
}

// One-byte stored entries with these names, flags, extra fields and comments.
struct Raw {
  std::string name;
  // Bit 0x800 declares the name and comment to be UTF-8; without it the encoding has to be
  // guessed.
  std::uint16_t flags = 0;
  std::string extra;
  std::string comment;
};
std::string archive_of(const std::vector<Raw>& entries) {
  std::vector<testing::ZipEntry> zip;
  for (const auto& e : entries)
    zip.push_back({.name = e.name, .data = "x", .flags = e.flags, .extra = e.extra, .comment = e.comment});
  return testing::zip_bytes(zip);
}

// The reference reading. An archive that libzip refuses to open gives no value, so refusals can be
// compared as well as names.
std::optional<std::vector<std::string>> libzip_names(const std::filesystem::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!z) return std::nullopt;
  std::vector<std::string> names;
  // Flags of 0 leave libzip to guess the encoding and convert to UTF-8, which is the behaviour to
  // be matched.
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) names.emplace_back(zip_get_name(z, i, 0));
  zip_discard(z);
  return names;
}

TEST(ZipDirectory, NamesMatchLibzip) {
  TempDir t;
  std::string every_byte;
  // Starts at 1 because NUL has a case of its own below.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string raw = "caf\x82";
  // The literal "a\xE9" "b" is split in two because a hex escape would otherwise take the b as
  // another digit.
  const std::vector<std::pair<const char*, std::vector<Raw>>> cases = {
      {"ascii and utf-8", {{"a/01.jpg"}, {"\xC3\xA9t\xC3\xA9.png"}, {"\xC3\xA9.png", 0x800}}},
      {"cp437 guessed",
       {{"a\xE9"
         "b"},
        {"\x01x"},
        {"\xC3\xA9\x01"},
        {every_byte}}},
      {"tab, line feed, return and delete", {{"a\tb\nc\rd\x7F"}}},
      {"nul reads as space", {{std::string("a\0b", 3)}, {std::string("\xC3\xA9\0", 3)}}},
      {"loose utf-8 check", {{"\xED\xA0\x80"}, {"\xC0\xAF"}, {"\xF4\x90\x80\x80"}}},
      {"unicode path", {{raw, 0, unicode_path(raw, "caf\xC3\xA9")}, {"plain", 0x800, unicode_path("plain", "x")}}},
      {"unicode path ignored", {{raw, 0, unicode_path(raw, "y", 1)}, {"bad\xFF", 0, unicode_path("bad\xFF", "\xFF")}}},
      {"flagged name not utf-8", {{"ok"}, {"a\xE9", 0x800}}},
      {"flagged comment not utf-8", {{"a", 0x800, "", "\xFF"}}},
      {"extra padding", {{"a", 0, std::string(3, '\0')}}},
      {"extra overrun", {{"a", 0, std::string("\x01\x02\x09\x00", 4)}}},
      {"extra garbage", {{"a", 0, std::string("\x01\x02\x00\x00\x07", 5)}}},
      {"duplicates", {{"a"}, {"a"}}},
  };
  for (const auto& [label, entries] : cases) {
    auto path = t.path() / "a.zip";
    testing::write_bytes(path, archive_of(entries));
    auto dir = read_zip_directory(path);
    // The directory itself must be readable in every case, even where the names are then refused.
    ASSERT_TRUE(dir) << label;
    auto ours = zip_entry_names(*dir);
    auto theirs = libzip_names(path);
    // Both sides are optionals, so a case passes when the names are equal or when both readers
    // refuse the archive.
    EXPECT_EQ(ours, theirs) << label;
    EXPECT_EQ(zip_entry_names(path), theirs) << label;
  }
}

TEST(ZipDirectory, DamagedDirectoriesAreNotVouchedFor) {
  TempDir t;
  std::string good = archive_of({{"1.jpg"}, {"2.jpg"}});
  auto read = [&](std::string bytes) {
    return read_zip_directory(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  ASSERT_TRUE(read(good) && read(good)->complete);
  EXPECT_EQ(read(good)->entries.size(), 2u);
  // The directory size one byte short; a second end record in the comment;
  // no end record at all.
  std::string short_size = good;
  // An end record without a comment is 22 bytes long and holds the directory size at offset 12,
  // which is 10 bytes from the end. This lowers the size's first, least significant byte.
  short_size[short_size.size() - 10] -= 1;
  // Replaces the final two bytes, the comment length of 0, with 0x16, which is 22, and adds a copy
  // of the 22-byte end record as that comment. Searching from the end then finds a second
  // plausible record.
  std::string two_ends = good.substr(0, good.size() - 2) + std::string("\x16\x00", 2) + good.substr(good.size() - 22);
  for (const auto& bytes : {short_size, two_ends}) {
    auto dir = read(bytes);
    ASSERT_TRUE(dir);
    // Damage of this kind still gives a directory, but one marked as not complete, so callers have
    // to check the flag before relying on the entries.
    EXPECT_FALSE(dir->complete);
  }
  EXPECT_FALSE(read("PK\x03\x04 not an archive at all, no end record here"));
  // A file reads as the same bytes do, also when its directory lies before
  // the last 64 KiB.
  auto path = t.path() / "big.zip";
  // Two comments of 40,000 bytes push the start of the directory more than 80,000 bytes back,
  // beyond the last 65,536. Each one still fits its 16-bit length field.
  testing::write_bytes(
      path,
      archive_of({{"1.jpg", 0, "", std::string(40000, 'c')}, {"2.jpg", 0, "", std::string(40000, 'c')}, {"3.jpg"}}));
  auto from_file = read_zip_directory(path);
  ASSERT_TRUE(from_file);
  EXPECT_TRUE(from_file->complete);
  EXPECT_EQ(from_file->entries.size(), 3u);
  EXPECT_EQ(zip_entry_names(path), libzip_names(path));
}

}  // namespace
}  // namespace varnel::library
