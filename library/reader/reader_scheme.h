// The `reader` URL scheme: page URLs written for the interface and the
// answers to the webview's loads of them.
//
// A URL is "reader://localhost/?p=<path>[&e=<epoch>]&c=<chapter>&pg=<page>"
// with the series folder path in URL-safe Base64 without padding; nothing
// is percent-encoded. Every failure answers 404 with an empty body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/reader/b64url.h"
#include "shell/scheme.h"

namespace varnel::library {

struct ReaderQuery {
  std::string p;  // raw, not percent-decoded
  std::uint64_t c = 0;
  std::uint64_t pg = 0;
  bool t = false;
  bool tp = false;
  std::string v;
};

// Splits at "&" and at each piece's first "="; the last occurrence of a key
// wins, except `tp`, which stays on once set.
ReaderQuery parse_reader_query(std::string_view uri);

std::string reader_asset_url(const std::string& series_path, std::uint64_t chapter, std::uint64_t page);

SchemeResponse reader_scheme_response(const std::string& uri);

// Installs reader_scheme_response as the shell's `reader` handler.
void install_reader_scheme();

}  // namespace varnel::library
