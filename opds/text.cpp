/*
 * Turns text into and out of the forms used in catalog links and feeds, and orders page names. The
 * functions share no state and call each other nowhere, but the two percent codecs form a pair:
 * the encoder writes a space as %20 and a plus as %2B, so the decoder's reading of a bare "+" as a
 * space never alters encoded text. Malformed input is dropped, kept literally or answered with
 * none, depending on the function.
 */
#include "opds/text.h"

#include "library/model/names.h"
#include "library/util/path_text.h"

namespace varnel::opds {

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Converted only once all bytes are gathered, because one character may span several escapes, as
  // in "%C3%A9".
  return library::lossy_utf8(bytes);
}

int natural_cmp(std::string_view a, std::string_view b) {
  // Byte-wise on UTF-8: the order of differing characters is their scalar
  // order, and no byte of a multi-byte character is a digit or a capital.
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i == a.size() && j == b.size()) return 0;
    if (i == a.size()) return -1;
    if (j == b.size()) return 1;
    // Distinct names can compare equal, such as "P01" and "p1", so a caller needing a strict order
    // must break ties itself.
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
      while (!ra.empty() && ra.front() == '0') ra.remove_prefix(1);
      while (!rb.empty() && rb.front() == '0') rb.remove_prefix(1);
      // Without leading zeros the longer run is the larger number: "p10" follows "p9" because 2
      // digits beat 1. A run of zeros becomes empty and sorts before any other number.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    // Unsigned, so that bytes from 0x80 up sort after ASCII.
    auto x = static_cast<unsigned char>(ascii_lower(a[i])), y = static_cast<unsigned char>(ascii_lower(b[j]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot wrap: with v at 1844674407370955161 a final 5 gives
    // exactly UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The result points to a string literal, so it stays valid and must not be freed.
const char* acquisition_mime(const std::filesystem::path& path) {
  std::string ext = library::ext_lower(path.native());
  if (ext == "cbz") return "application/vnd.comicbook+zip";
  if (ext == "cbr") return "application/vnd.comicbook-rar";
  if (ext == "pdf") return "application/pdf";
  if (ext == "epub") return "application/epub+zip";
  return "application/octet-stream";
}

}  // namespace varnel::opds
