/*
 * Produces the list of entry names in an archive, preferring the parsed directory and keeping
 * libzip as the second choice. The file overload reads the directory, and zip_name_text then picks
 * each entry's text: the Unicode path, the stored bytes, or those bytes converted from CP437. One
 * refused entry discards the whole list; only then, or when the directory is missing or
 * incomplete, does libzip open the archive. No state outlives a call.
 */
#include "library/util/zip_names.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

namespace varnel::library {
namespace {

// CP437 as libzip reads it: the graphic glyphs for the control bytes, and
// the house for 0x7F.
constexpr std::uint16_t kCp437Low[32] = {0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                         0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                         0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                         0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the byte minus 0x80: byte 0x80 gives 0x00C7, byte 0xFF gives 0x00A0.
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

bool plain_byte(unsigned char c) { return (c > 31 && c < 128) || c == '\t' || c == '\n' || c == '\r'; }

// libzip's test: plain bytes and well-formed lead/continuation runs.
bool passes_utf8_check(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (plain_byte(c)) continue;
    // Only bit patterns count, not the code point they spell: 0xC3 asks for one continuation byte,
    // 0xE2 for two, and a lone 0x80 leaves `more` at 0 and fails.
    std::size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // `i` is below the size, so the subtraction cannot wrap; a run cut off by the end of the text
    // fails here, before its bytes are read.
    if (more == 0 || s.size() - i - 1 < more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more;
  }
  return true;
}

// Three bytes are the longest form needed, since the tables hold 16-bit values. 0x00C7 becomes
// 0xC3 0x87.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string from_cp437(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    append_utf8(out, c < 32 ? kCp437Low[c] : c == 0x7F ? 0x2302 : c < 0x80 ? c : kCp437High[c - 0x80]);
  }
  return out;
}

}  // namespace

std::optional<std::string> zip_name_text(const ZipDirEntry& entry) {
  std::string name = entry.name;
  // Must come before the check, which rejects NUL as a control byte. The comment is checked as
  // stored, so a NUL there fails a flagged entry.
  std::replace(name.begin(), name.end(), '\0', ' ');
  const bool valid = passes_utf8_check(name);
  if ((entry.flags & 0x0800) && (!valid || !passes_utf8_check(entry.comment))) return std::nullopt;
  // Reached only after the flag test, so a matching Unicode path does not rescue a badly flagged
  // name. An empty or malformed path falls back to the stored name.
  if (entry.unicode_path && !entry.unicode_path->empty()) {
    std::string path = *entry.unicode_path;
    std::replace(path.begin(), path.end(), '\0', ' ');
    if (passes_utf8_check(path)) return path;
  }
  if (valid) return name;
  return from_cp437(name);
}

std::optional<std::vector<std::string>> zip_entry_names(const ZipDirectory& directory) {
  if (!directory.complete) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(directory.entries.size());
  for (const auto& e : directory.entries) {
    auto text = zip_name_text(e);
    if (!text) return std::nullopt;
    names.push_back(std::move(*text));
  }
  return names;
}

std::optional<std::vector<std::string>> zip_entry_names(const std::filesystem::path& archive) {
  if (auto directory = read_zip_directory(archive))
    if (auto names = zip_entry_names(*directory)) return names;
  // What the reader cannot vouch for, libzip decides.
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(archive.c_str(), ZIP_RDONLY, &err));
  if (!zip) return std::nullopt;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<std::string> names;
  // A negative count would become a huge size in the cast; it reserves nothing, and the loop below
  // does not run.
  names.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  return names;
}

}  // namespace varnel::library
