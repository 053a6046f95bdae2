/*
 * Finds embedded files by URL path and expands them on request. find hands the built-in table to
 * find_in, which tries a fixed series of keys; the entry it returns goes to inflate for its bytes
 * and to hash_sources for its script hashes. The pointers returned lead into the table itself, so
 * callers do not free them.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace varnel::assets {

// Generated at build time.
extern const Asset kTable[];
extern const std::size_t kTableSize;
extern const std::string_view kScriptHashes;

namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
  for (const Asset& a : table)
    if (a.path == path) return &a;
  return nullptr;
}

void split_into(std::string_view list, std::vector<std::string>& out) {
  while (!list.empty()) {
    auto cut = list.find(' ');
    // A cut of 0 means a leading or doubled space, which would otherwise add an empty entry.
    if (cut != 0) out.emplace_back(list.substr(0, cut));
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
}

}  // namespace

std::size_t count() { return kTableSize; }
const Asset& at(std::size_t i) { return kTable[i]; }

const Asset* find_in(std::span<const Asset> table, std::string_view path) {
  std::string key(path.empty() ? "/" : path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  if (key == "/") key = "/index.html";
  if (const Asset* a = exact(table, key)) return a;
  if (const Asset* a = exact(table, key + ".html")) return a;
  // Avoids a double slash in the next key: "docs/" became "/docs/" above and is now tried as
  // "/docs/index.html".
  if (key.back() == '/') key.pop_back();
  if (const Asset* a = exact(table, key + "/index.html")) return a;
  // Null only when the table has no entry page.
  return exact(table, "/index.html");
}

const Asset* find(std::string_view path) { return find_in({kTable, kTableSize}, path); }

std::string inflate(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  // size goes in as the room in out and comes back as the bytes written, so a stream that expands
  // to less than the recorded size is caught below.
  auto rc = BrotliDecoderDecompress(asset.br.size(), reinterpret_cast<const uint8_t*>(asset.br.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) throw std::runtime_error("embedded asset is damaged");
  return out;
}

std::vector<std::string> hash_sources(const Asset& asset) {
  std::vector<std::string> out;
  split_into(kScriptHashes, out);
  split_into(asset.page_hashes, out);
  return out;
}

}  // namespace varnel::assets
