// The embedded interface: every file of the built interface, each one raw
// brotli stream in the program, made at build time with the CSP hash
// sources of every script and of each page's inline scripts. Lookups are by
// URL path ("/index.html"). Immutable; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::assets {

struct Asset {
  std::string_view path;  // "/assets/index-abc.js"
  std::string_view mime;
  std::string_view br;           // compressed bytes
  std::size_t size;              // uncompressed size
  std::string_view page_hashes;  // a page's inline-script hash sources, space-separated
};

// The asset for a URL path: the path itself, then with ".html" appended,
// then followed by "/index.html", then the entry page "/index.html". So
// every path the table lacks yields the entry page; "" and "/" too.
const Asset* find(std::string_view path);
// The same lookup in another table.
const Asset* find_in(std::span<const Asset> table, std::string_view path);

std::size_t count();
const Asset& at(std::size_t i);

// Uncompressed bytes of an asset. Throws on a damaged stream.
std::string inflate(const Asset& asset);

// The hash sources a page's policy admits: every script of the table, then
// the page's own inline scripts.
std::vector<std::string> hash_sources(const Asset& asset);

}  // namespace varnel::assets
