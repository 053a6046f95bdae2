// A fake MangaDex (API and cover-image host in one) on 127.0.0.1 over
// HTTPS, for the tests, the end-to-end tests and the benchmarks.
//
// It makes its own test CA and a certificate for 127.0.0.1 and localhost
// (ca.pem is written into the folder given), serves what a scenario lists
// and counts every request. Scenario (JSON):
//   {"manga": [{"id": "m1", "attributes": {"title": {"en": "Blue Harbor"}},
//               "covers": [{"volume": "1", "fileName": "a.jpg", "locale": "ja"}]}],
//    "search": {"Blue Harbor": ["m1"]},          // optional: else every manga
//    "routes": {"/covers/m1/a.jpg": {"status": 404}}}
// A route can give "status", "body", "headers" ({name: value}), "redirect"
// (a Location, status 302)
// or "size" (that many bytes of a JPEG-looking body), or "file" (that
// file's bytes, with "no_length": true sent without a Content-Length and
// closed after; the tests' HTTPS release host uses these); "{origin}" in a
// route's body stands for the host's own "https://127.0.0.1:PORT". A
// listed cover with no route answers a small real JPEG holding its own path
// in a comment, so each cover's bytes differ. GET /__fake/requests answers
// {"requests": [target, …], "bytes_sent": {target: n}} and is not counted.
// One thread per connection; the object is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varnel::testing {

class FakeMangadex {
 public:
  FakeMangadex(nlohmann::json scenario, const std::filesystem::path& dir);
  ~FakeMangadex();
  FakeMangadex(const FakeMangadex&) = delete;
  FakeMangadex& operator=(const FakeMangadex&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  std::string origin() const;  // "https://127.0.0.1:PORT"
  std::filesystem::path ca_file() const;

  // Request targets (path and query) in arrival order.
  std::vector<std::string> requests() const;
  // Requests whose path (without the query) is `path`.
  std::size_t count(const std::string& path) const;
  // Body bytes the socket took for the last request of `target`.
  std::uint64_t bytes_sent(const std::string& target) const;
  void reset();
  void set_scenario(nlohmann::json scenario);

  // The bytes a listed cover with no route answers.
  static std::string cover_bytes(const std::string& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::testing
