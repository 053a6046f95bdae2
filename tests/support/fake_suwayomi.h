// A fake Suwayomi server on 127.0.0.1 (plain HTTP, any free port), for the
// tests, the end-to-end tests and the benchmark. It answers the REST paths
// and the extension-install mutation from a scenario and logs every request.
// Scenario (JSON, every key optional):
//   {"auth": {"username": "u", "password": "p"},   // else 401 without them
//    "about": {"version": "v2.0", "revision": "r1"},
//    "sources": [{"id": "1", "name": "Src", "lang": "en", …}],
//    "filters": {"1": [{"type": "Text", "filter": {"name": "Author"}}]},
//    "search": {"1": [{"id": 7, "title": "Blue Harbor"}]},   // also quick-search
//    "manga": {"7": {"title": "Blue Harbor", "author": "A",
//                    "chapters": [{"chapterNumber": 1, "index": 1, "pageCount": 3, "name": "Chapter 1"}]}},
//    "extensions": ["pkg", …],       // what fetchExtensions finds; absent: any
//    "graphql": [answer, …],         // one per install mutation, the last repeats
//    "icons": {"/icon/a.png": [16, 16]},
//    "page": {"size": 250000, "type": "image/jpeg"},
//    "routes": {"/some/path": {"status": 401, "body": …, "type": …, "redirect": "url",
//                              "stall_ms": 30000, "fail_times": 4}}}
// Pages ("/api/v1/manga/{id}/chapter/{index}/page/{n}") are real JPEGs (or
// PNGs with "type" "image/png") of 8 × 8 pixels, padded with comments to
// "size" bytes; each holds its own path, so every page's bytes differ. A
// route's "fail_times" answers 500 that many times before the normal
// answer; "stall_ms" waits that long before answering; a route with
// "status", "body" or "redirect" answers with them instead. As on the real
// server, fetchExtensions reads the stores' lists, and before it (or for a
// package they lack) an install without a scripted answer fails with the
// server's "List is empty." error. GET
// /__fake/requests answers {"requests": [{"method", "target",
// "authorization" (or null), "body"}, …]} and is not logged.
// One thread per connection; the object is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel::testing {

class FakeSuwayomi {
 public:
  explicit FakeSuwayomi(nlohmann::json scenario);
  ~FakeSuwayomi();
  FakeSuwayomi(const FakeSuwayomi&) = delete;
  FakeSuwayomi& operator=(const FakeSuwayomi&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"

  struct Logged {
    std::string method, target, body;
    std::optional<std::string> authorization;
  };
  std::vector<Logged> requests() const;
  // Requests whose path (without the query) is `path`.
  std::size_t count(const std::string& path) const;
  void reset();
  void set_scenario(nlohmann::json scenario);

  // The bytes of a generated page or icon.
  static std::string jpeg_page(const std::string& tag, std::uint64_t size);
  static std::string png_image(std::uint32_t width, std::uint32_t height);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::testing
