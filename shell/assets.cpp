#include "shell/assets.h"

#include <zlib.h>

#include <stdexcept>

namespace varnel::assets {

// Generated at build time.
extern const Asset kTable[];
extern const std::size_t kTableSize;

std::size_t count() { return kTableSize; }

const Asset* find(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < kTableSize; ++i)
    if (kTable[i].path == path) return &kTable[i];
  auto slash = path.rfind('/');
  if (path.find('.', slash == std::string_view::npos ? 0 : slash) == std::string_view::npos) return find("/index.html");
  return nullptr;
}

std::string inflate(const Asset& asset) {
  std::string out(asset.size, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(asset.gzip.data()));
  zs.avail_in = static_cast<uInt>(asset.gzip.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = ::inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("embedded asset is damaged");
  return out;
}

}  // namespace varnel::assets
