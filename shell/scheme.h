// Front of the two custom URL schemes, `reader` and `music`.
//
// Hosts call handle_reader / handle_music on their main thread; the handler
// copies what it needs and returns at once, and the responder is called
// exactly once later, from a blocking-pool thread. A scheme answer whose
// job ends abnormally becomes status 500 with no headers and no body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; the first match wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  std::string body;
};

// A body read from an open file while it is sent, instead of from memory:
// `length` bytes from `offset`. Owns the descriptor.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }
  // The next up to `size` bytes of the body; 0 at its end or on a failed
  // read (a file that became shorter).
  std::size_t read(char* buf, std::size_t size);

 private:
  int fd_;
  std::uint64_t offset_, length_, done_ = 0;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body comes from here and `body` is empty.
  std::shared_ptr<FileBody> file;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  void set_header(std::string name, std::string value);
  void remove_header(std::string_view name);
};

using SchemeResponder = std::function<void(SchemeResponse)>;

namespace scheme {

using ReaderHandler = std::function<SchemeResponse(const std::string& uri)>;
using MusicHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

// Installed by the features at start-up; until then both answer 404.
void set_reader_handler(ReaderHandler handler);
void set_music_handler(MusicHandler handler);

// The exact origins the interface is served from, set by the host.
void set_page_origins(std::vector<std::string> origins);
std::vector<std::string> page_origins();

void handle_reader(const SchemeRequest& request, SchemeResponder responder);
void handle_music(SchemeRequest request, SchemeResponder responder);

// The Origin header when present and made only of visible ASCII and tab.
std::optional<std::string> request_origin(const Headers& headers);

// Fits Access-Control-Allow-Origin to the asking page: its own origin back
// for one of `origins`, removed for any other, untouched without an origin
// or when the response grants nothing.
void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin,
                const std::vector<std::string>& origins);

SchemeResponse not_found();

}  // namespace scheme
}  // namespace varnel
