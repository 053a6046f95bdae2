/*
 * Reads numbers, volume markers, extensions and archive kinds out of names by plain byte scans.
 * parse_num is the base of the number rules: marker_volume_num applies it to tokens, and
 * parse_volume_num tries the marker first, then the plain number. The archive tests share
 * ext_lower, and entry_in_chapter drops metadata before it matches an entry to a chapter.
 * Character tests compare bytes directly, so no locale plays a part.
 */
#include "library/model/names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace varnel::library {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Only `s` is lowered, so `suffix` must already be lower-case or it can never match.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (lower(tail[i]) != suffix[i]) return false;
  return true;
}

std::string_view final_component(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The order does not affect the result: what follows a glued marker must be all digits, so "vol05"
// matches "vol" and cannot match "v" with "ol05" left over.
constexpr std::array<std::string_view, 6> kMarkers = {"volume", "vol", "tome", "tomo", "v", "t"};

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<double> parse_num(std::string_view name) {
  std::size_t start = 0;
  while (start < name.size() && !is_digit(name[start])) ++start;
  if (start == name.size()) return std::nullopt;
  std::size_t end = start;
  while (end < name.size() && (is_digit(name[end]) || name[end] == '.')) ++end;
  while (end > start && name[end - 1] == '.') --end;
  double value = 0;
  const char* first = name.data() + start;
  const char* last = name.data() + end;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // Requiring the whole run to be consumed rejects "1.2.3", where from_chars stops after "1.2". A
  // run too large for a double reports an error and is absent too.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::optional<double> marker_volume_num(std::string_view name) {
  std::string lowered = ascii_lower(name);
  std::vector<std::string_view> tokens;
  std::string_view text(lowered);
  // The tokens are views into `lowered`, which must outlive them. A dot ends a token like any
  // other separator, so "vol 2.5" becomes "vol", "2" and "5" and reads as 2.
  for (std::size_t i = 0; i < text.size();) {
    if (!is_alnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_alnum(text[j])) ++j;
    tokens.push_back(text.substr(i, j - i));
    i = j;
  }
  std::optional<double> result;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto tok = tokens[i];
    bool is_marker = false;
    for (auto m : kMarkers) is_marker = is_marker || tok == m;
    if (is_marker && i + 1 < tokens.size()) {
      // The next token only has to hold a number, so "vol 05b" gives 5. It is not skipped
      // afterwards: it is examined as a marker in its own turn, and a later match replaces this
      // one.
      if (auto n = parse_num(tokens[i + 1])) {
        result = n;
        continue;
      }
    }
    for (auto m : kMarkers) {
      if (tok.size() > m.size() && tok.substr(0, m.size()) == m && all_digits(tok.substr(m.size()))) {
        result = parse_num(tok.substr(m.size()));
        break;
      }
    }
  }
  return result;
}

double parse_volume_num(std::string_view name, long long fallback) {
  if (auto v = marker_volume_num(name)) return *v;
  auto plain = parse_num(name);
  if (plain && *plain == 0.0) {
    auto open = name.find('(');
    if (open != std::string_view::npos) {
      auto inside = name.substr(open + 1);
      // The text ends at the next parenthesis of either kind, or at the end of the name if there
      // is none: "000 (12) (3)" looks only at "12". Without a number inside, the plain 0 stands.
      inside = inside.substr(0, inside.find('('));
      inside = inside.substr(0, inside.find(')'));
      if (auto n = parse_num(inside)) return *n;
    }
  }
  if (plain) return *plain;
  return static_cast<double>(fallback);
}

bool is_chapter_like_name(std::string_view name) {
  std::string n = ascii_lower(name);
  // A number that does not parse counts as none, so "chapter 1.2.3" is refused despite its digits.
  if (!parse_num(n)) return false;
  return n.find("chapter") != std::string::npos || n.starts_with("ch") || n.find("cap") != std::string::npos ||
         n.find("episode") != std::string::npos || n.find("episodio") != std::string::npos;
}

std::string slugify(std::string_view title) {
  std::string slug;
  for (char c : title) {
    if (is_alnum(c)) {
      slug.push_back(lower(c));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "series" : slug;
}

std::string ext_lower(std::string_view path) {
  auto name = final_component(path);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  auto ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return ascii_lower(ext);
}

bool is_image_ext(std::string_view ext) {
  return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) != std::end(kImageExtensions);
}

bool is_chapter_archive_ext(std::string_view ext) {
  return std::find(std::begin(kChapterArchiveExtensions), std::end(kChapterArchiveExtensions), ext) !=
         std::end(kChapterArchiveExtensions);
}

// Takes a bare ".jpg" as an image name; is_page_entry refuses it through the metadata test on the
// leading dot.
bool is_image_name(std::string_view name) {
  for (auto ext : kImageExtensions)
    if (name.size() > ext.size() && name[name.size() - ext.size() - 1] == '.' && ends_with_ci(name, ext)) return true;
  return false;
}

const char* mime_for_name(std::string_view name) {
  if (ends_with_ci(name, ".png")) return "image/png";
  if (ends_with_ci(name, ".webp")) return "image/webp";
  if (ends_with_ci(name, ".gif")) return "image/gif";
  if (ends_with_ci(name, ".avif")) return "image/avif";
  if (ends_with_ci(name, ".bmp")) return "image/bmp";
  return "image/jpeg";
}

bool is_metadata_name(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.starts_with('.') || part == "__MACOSX") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

bool is_zip_archive(std::string_view path) {
  auto ext = ext_lower(path);
  return ext == "cbz" || ext == "zip";
}

std::optional<ArchiveKind> archive_format_for_path(std::string_view path) {
  using K = ArchiveKind;
  auto ext = ext_lower(path);
  if (ext == "7z") return K::SevenZip;
  if (ext == "cbr" || ext == "rar") return K::Rar;
  if (ext == "zip" || ext == "cbz") return K::Zip;
  auto name = final_component(path);
  struct Compound {
    std::string_view suffix;
    K kind;
  };
  static constexpr Compound kCompound[] = {
      {".tar.gz", K::TarGz}, {".tar.bz2", K::TarBz2}, {".tar.z", K::TarZ}, {".tar.bz", K::TarBz2}};
  // Compound names must be tried before the single extensions, or "a.tar.gz" would match "gz" and
  // be taken for a lone Gzip file.
  for (const auto& c : kCompound)
    if (ends_with_ci(name, c.suffix)) return c.kind;
  struct Single {
    std::string_view ext;
    K kind;
  };
  static constexpr Single kSingle[] = {
      {"tar", K::Tar},  {"cbt", K::Tar},    {"tgz", K::TarGz},   {"tbz", K::TarBz2}, {"tbz2", K::TarBz2},
      {"taz", K::TarZ}, {"gz", K::Gzip},    {"bz2", K::Bzip2},   {"z", K::Compress}, {"lha", K::Lha},
      {"lzh", K::Lha},  {"ace", K::Ace},    {"cba", K::Ace},     {"arj", K::Arj},    {"arc", K::Arc},
      {"zoo", K::Zoo},  {"sq", K::Squeeze}, {"qqq", K::Squeeze}, {"sqz", K::Sqz},    {"ha", K::Ha},
      {"hyp", K::Hyp},  {"ice", K::Ice},    {"pck", K::PackIce}, {"jar", K::Jar},    {"uc2", K::Uc2},
  };
  for (const auto& s : kSingle)
    if (ext == s.ext) return s.kind;
  return std::nullopt;
}

bool entry_in_chapter(std::string_view entry, const std::optional<std::string>& inner, bool takes_root_entries,
                      bool by_prefix) {
  if (is_metadata_name(entry)) return false;
  if (!inner) return true;
  bool in_folder = entry.find('/') != std::string_view::npos;
  // Page groups share the top level of the archive, so covers and entries in folders fit no prefix
  // and go to the chapter that takes root entries. With `inner` "001_", "001_0001_a.jpg" belongs
  // and "002_0001_a.jpg" does not.
  if (by_prefix) {
    if (is_cover_entry_name(entry)) return takes_root_entries;
    if (in_folder) return takes_root_entries;
    return entry.starts_with(*inner);
  }
  // The "/" right after the folder name keeps "ch1" from claiming "ch10/001.jpg"; the size test
  // comes first so that the index stays in range.
  if (entry.size() > inner->size() && entry.starts_with(*inner) && entry[inner->size()] == '/') return true;
  if (!in_folder) return takes_root_entries;
  return false;
}

bool is_cover_entry_name(std::string_view entry) { return final_component(entry).starts_with("!0000_cover"); }

bool has_volume_page_shape(std::string_view name) {
  auto digits_then_underscore = [&name](std::size_t& i) {
    std::size_t start = i;
    while (i < name.size() && is_digit(name[i])) ++i;
    if (i == start || i == name.size() || name[i] != '_') return false;
    ++i;
    return true;
  };
  std::size_t i = 0;
  // Each call moves `i` past one "digits_" group, so the left-to-right order matters. For
  // "001_0001_a.jpg" it goes from 0 to 4 to 9, and the last test asks for a name after that.
  return digits_then_underscore(i) && digits_then_underscore(i) && i < name.size();
}

std::string format_number(double n) {
  // Plain decimals, never an exponent ("0.00005", not "5e-05").
  char buf[400];
  // The buffer holds every finite double: the largest has 309 digits, and the smallest positive
  // one takes 326 characters.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

bool is_control_char(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_bidi_control(std::uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string cut_name_bytes(std::string name, std::size_t bytes, bool keep_extension) {
  constexpr std::size_t kMaxExtBytes = 16;
  if (name.size() <= bytes) return name;
  auto dot = name.rfind('.');
  // The size counted from the dot includes the dot itself, hence the extra 1. It must stay below
  // `bytes` to leave room for a stem: "abcdefgh.cbz" cut to 8 keeps the 4 bytes of ".cbz" and
  // gives "abcd.cbz".
  if (keep_extension && dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtBytes + 1 &&
      name.size() - dot < bytes) {
    std::string ext = name.substr(dot);
    std::string stem(base::utf8_prefix_bytes(std::string_view(name).substr(0, dot), bytes - ext.size()));
    return stem + ext;
  }
  return std::string(base::utf8_prefix_bytes(name, bytes));
}

}  // namespace varnel::library
