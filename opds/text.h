// Text helpers every catalog endpoint shares: XML escaping, the percent
// codecs of catalog links, the natural order of page names and the media
// types of volume files. Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::opds {

// Escapes & < > " ' and drops the characters XML 1.0 forbids (controls
// other than tab, line feed and carriage return; U+FFFE, U+FFFF).
std::string xml_escape(std::string_view text);

// Every byte except ASCII letters, digits and "-._~" as %XX (upper case).
std::string percent_encode(std::string_view text);

// "+" is a space, %XX a byte, any other "%" stays; the bytes are read as
// UTF-8 with each invalid sequence replaced by U+FFFD. Never fails.
std::string percent_decode(std::string_view text);

// <0, 0 or >0. Runs of ASCII digits compare by value (leading zeros
// stripped, compared by length and then digit by digit, so no run is too
// long); other characters compare with ASCII letters lower-cased.
int natural_cmp(std::string_view a, std::string_view b);

// A decimal unsigned 64-bit number with an optional leading "+"; none
// when empty, malformed or too large.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// By extension: cbz, cbr, pdf, epub, else "application/octet-stream".
const char* acquisition_mime(const std::filesystem::path& path);

}  // namespace varnel::opds
