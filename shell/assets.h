// The embedded interface: every file of the built interface, gzip-compressed
// into the program at build time. Lookups are by URL path ("/index.html").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::assets {

struct Asset {
  std::string_view path;  // "/assets/index-abc.js"
  std::string_view mime;
  std::string_view gzip;  // compressed bytes
  std::size_t size;       // uncompressed size
};

// The asset for a URL path; "/" and unknown paths without an extension map
// to "/index.html" so the interface's own routes load the page.
const Asset* find(std::string_view path);

std::size_t count();

// Uncompressed bytes of an asset.
std::string inflate(const Asset& asset);

}  // namespace varnel::assets
